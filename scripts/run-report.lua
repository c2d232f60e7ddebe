-- run-report.lua - plots a run on the camera simulator: pan, tilt and zoom of each view area over time, each move marked
--
--   lua5.4 scripts/run-report.lua --truth FILE --record FILE --out DIR [--no-plot]
--
--   --truth FILE     the simulator's --truth file of the run (where every head was, each tick)
--   --record FILE    the simulator's --record file of the run (every call answered, decoded)
--   --out DIR        where run.dat, run-moves.dat and run.png go
--   --no-plot        write the data, no plot
--
-- The heads are the simulator's ground truth (where they were, not where a script
-- read them). The moves are those the record holds, at the time the simulator
-- answered them: ABS moves, continuous moves and stops in their own colours. The
-- view areas plotted are those that were sent a move, or all of them when none was.
-- Run with lua5.4, as demo.sh does.

local fmt = string.format

local function fail(msg)
	io.stderr:write("run-report.lua: ", msg, "\n")
	os.exit(1)
end

local opts = { plot = true }
do
	local i = 1
	while arg[i] do
		local a = arg[i]
		local key = ({ ["--truth"] = "truth", ["--record"] = "record", ["--out"] = "out" })[a]
		if key then
			opts[key] = arg[i + 1] or fail(a .. " needs a value")
			i = i + 1
		elseif a == "--no-plot" then
			opts.plot = false
		else
			fail("unknown option " .. a)
		end
		i = i + 1
	end
	if not (opts.truth and opts.record and opts.out) then
		fail("usage: run-report.lua --truth FILE --record FILE --out DIR [--no-plot]")
	end
end

-- Whole lines of a file the simulator may still be writing: a last line without its
-- newline is left out.
local function lines_of(path)
	local f = io.open(path, "rb") or fail("cannot open " .. path)
	local text = f:read("*a")
	f:close()
	local out = {}
	for line in text:gmatch("([^\n]*)\n") do
		out[#out + 1] = line
	end
	return out
end

-- The truth: per view area, {t, pan, tilt, zoom} on each tick.
local heads, views = {}, {}
local saw_header = false
for n, line in ipairs(lines_of(opts.truth)) do
	if line:find('^{"truth":') then
		saw_header = true
	else
		local t = tonumber(line:match('^{"time":([-%d.eE+]+)'))
		local list = line:match('"views":%[(.*)%]}$')
		if not t or not list then
			fail(fmt("%s:%d: not a tick of the ground truth", opts.truth, n))
		end
		local num = "([-%d.eE+]+)"
		for v, pan, tilt, zoom in list:gmatch(
			'{"view":(%-?%d+),"pan":' .. num .. ',"tilt":' .. num .. ',"zoom":' .. num) do
			v = tonumber(v)
			if not heads[v] then
				heads[v] = {}
				views[#views + 1] = v
			end
			local h = heads[v]
			h[#h + 1] = { t, tonumber(pan), tonumber(tilt), tonumber(zoom) }
		end
	end
end
if not saw_header then
	fail(opts.truth .. ": no header line (is it a vantrel-camsim --truth file?)")
end
table.sort(views)

-- The moves: {t, view, kind} with kind "abs" (any axis to a position), "cont" or "stop".
local moves, moved = {}, {}
for _, line in ipairs(lines_of(opts.record)) do
	if line:find('"method":"Move"', 1, true) and not line:find('"error":{', 1, true) then
		local t = tonumber(line:match('^{"time":([-%d.eE+]+)'))
		local v = tonumber(line:match('"path":"/com/vorlin/PTZ/Coordinator/(%-?%d+)"'))
		local decoded = line:match('"decoded":(%b{})')
		if t and v and decoded then
			local kind = "cont"
			if decoded:find('_type":"ABS"', 1, true) then
				kind = "abs"
			elseif decoded:find('"speed":0[,}]') then
				kind = "stop"
			end
			moves[#moves + 1] = { t, v, kind }
			moved[v] = true
		end
	end
end

local shown = {}
for _, v in ipairs(views) do
	if moved[v] or next(moved) == nil then
		shown[#shown + 1] = v
	end
end

local function write(path, text)
	local f, err = io.open(path, "w")
	if not f then
		fail("cannot write " .. tostring(err))
	end
	local ok, werr = f:write(text)
	local closed, cerr = f:close()
	if not ok or not closed then
		fail(fmt("cannot write %s: %s", path, tostring(werr or cerr)))
	end
end

local data = { "# one block per view area: time (s)  pan (degrees)  tilt (degrees)  zoom factor" }
for _, v in ipairs(shown) do
	data[#data + 1] = fmt("# view area %d", v)
	for _, s in ipairs(heads[v]) do
		data[#data + 1] = fmt("%.4f %.5f %.5f %.5f", s[1], s[2] * 180, s[3] * 180, s[4])
	end
	data[#data + 1] = "\n"
end
local data_path = opts.out .. "/run.dat"
write(data_path, table.concat(data, "\n"))

local counts = {}
local mlines = { "# time (s)  view area  kind (abs: to a position, cont: continuous, stop)" }
for _, m in ipairs(moves) do
	mlines[#mlines + 1] = fmt("%.4f %d %s", m[1], m[2], m[3])
	counts[m[2]] = (counts[m[2]] or 0) + 1
end
write(opts.out .. "/run-moves.dat", table.concat(mlines, "\n") .. "\n")

local told = {}
for _, v in ipairs(shown) do
	told[#told + 1] = fmt("view area %d: %d move%s", v, counts[v] or 0,
		counts[v] == 1 and "" or "s")
end
print("run: " .. (#told > 0 and table.concat(told, ", ") or "no view area in the ground truth"))

if not opts.plot or #shown == 0 then
	return
end

local function q(s)
	return "'" .. s:gsub("'", "''") .. "'"
end
local png = opts.out .. "/run.png"
local COLOURS = { abs = "#3060c0", cont = "#a0a0a0", stop = "#d03020" }
local plot = {
	"set terminal pngcairo size 1000,900 noenhanced",
	"set output " .. q(png),
	"set multiplot layout 3,1 title " .. q("Where each head was (ground truth); moves: "
		.. "blue to a position, grey continuous, red stop"),
	"set key top right",
	"set grid",
	"set lmargin 10",
	"set rmargin 4",
}
-- Each move a vertical line across every graph, in the colour of its kind.
for _, m in ipairs(moves) do
	if moved[m[2]] then
		plot[#plot + 1] = fmt("set arrow from %.4f, graph 0 to %.4f, graph 1 nohead lc rgb %q "
			.. "lw 1 dt 2 back", m[1], m[1], COLOURS[m[3]])
	end
end
local panels = { { "pan (degrees)", 2 }, { "tilt (degrees)", 3 }, { "zoom factor", 4 } }
for i, panel in ipairs(panels) do
	plot[#plot + 1] = "set ylabel " .. q(panel[1])
	if i == #panels then
		plot[#plot + 1] = "set xlabel 'time (s)'"
	end
	-- A head that stood still on this axis: a range around it, not gnuplot's warning.
	local lo, hi = math.huge, -math.huge
	for _, v in ipairs(shown) do
		for _, sample in ipairs(heads[v]) do
			local y = sample[panel[2]] * (panel[2] == 4 and 1 or 180)
			lo, hi = math.min(lo, y), math.max(hi, y)
		end
	end
	if lo == hi then
		local margin = panel[2] == 4 and 0.1 or 1
		plot[#plot + 1] = fmt("set yrange [%.6g:%.6g]", lo - margin, hi + margin)
	else
		plot[#plot + 1] = "set yrange [*:*]"
	end
	local curves = {}
	for k, v in ipairs(shown) do
		curves[#curves + 1] = fmt("%s index %d using 1:%d with lines lw 2 title %s", q(data_path),
			k - 1, panel[2], q(fmt("view area %d", v)))
	end
	plot[#plot + 1] = "plot " .. table.concat(curves, ", ")
end
plot[#plot + 1] = "unset multiplot"
plot[#plot + 1] = ""
local gp = io.popen("gnuplot 2>&1", "w")
local written = gp and gp:write(table.concat(plot, "\n"))
local closed = gp and gp:close()
if not (written and closed) then
	fail("gnuplot failed; the data is in " .. data_path)
end
print("run: plot in " .. png)
