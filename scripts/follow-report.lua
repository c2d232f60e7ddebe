-- follow-report.lua - scores a follow run against the camera simulator's ground truth: summary and plot
--
--   lua5.4 scripts/follow-report.lua --truth FILE --run FILE --out DIR [--record FILE]
--                                    [--snapshot FILE] [--no-plot] [--title TEXT]
--
--   --truth FILE     the simulator's --truth file of the run
--   --run FILE       follow-run.txt that examples/follow.lua wrote (view, track or object,
--                    start, finish, when it lost the object)
--   --record FILE    the simulator's --record file: checks that each stop after a loss
--                    was sent within a tick of the coasting time
--   --title TEXT     the plot's title (default: what was followed, where)
--   --out DIR        where follow.dat, follow-summary.txt and follow.png go
--   --snapshot FILE  a JPEG of the view at the end, shown beside the plot
--   --no-plot        write the data and the summary, no plot
--
-- The object followed is the run's object, or the one the truth names behind the
-- run's first track number in the view's pictures. Ticks while it is out of the
-- scene do not count; the statistics after the first acquisition (the first
-- picture that showed it) leave out the start.
-- The tracking error is the distance from the object to the view's centre as
-- the simulator knows them (not as the script believed), in fractions of 180
-- degrees, on every tick of the simulator between the run's start and finish.

local fmt = string.format

local function fail(msg)
	io.stderr:write("follow-report.lua: ", msg, "\n")
	os.exit(1)
end

local opts = { plot = true }
do
	local i = 1
	while arg[i] do
		local a = arg[i]
		local key = ({ ["--truth"] = "truth", ["--run"] = "run", ["--out"] = "out",
			["--snapshot"] = "snapshot", ["--record"] = "record", ["--title"] = "title" })[a]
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
	if not (opts.truth and opts.run and opts.out) then
		fail("usage: follow-report.lua --truth FILE --run FILE --out DIR [--record FILE] "
			.. "[--snapshot FILE] [--no-plot] [--title TEXT]")
	end
end

-- JSON, as much as the truth file holds: objects, arrays, strings, numbers, literals.
local function decode(text)
	local pos = 1
	local value
	local function skip()
		pos = text:find("[^ \t\r\n]", pos) or #text + 1
	end
	local function err(what)
		error(fmt("%s at character %d", what, pos), 0)
	end
	local literals = { ["true"] = true, ["false"] = false }
	-- Items separated by commas up to the closing character; item() reads one.
	local function items(close, item)
		pos = pos + 1
		skip()
		if text:sub(pos, pos) == close then
			pos = pos + 1
			return
		end
		local c
		repeat
			item()
			skip()
			c = text:sub(pos, pos)
			pos = pos + 1
		until c ~= ","
		if c ~= close then
			err("expected '" .. close .. "'")
		end
	end
	function value()
		skip()
		local c = text:sub(pos, pos)
		if c == "{" then
			local out = {}
			items("}", function()
				local key = value()
				if type(key) ~= "string" then
					err("expected a key")
				end
				skip()
				if text:sub(pos, pos) ~= ":" then
					err("expected ':'")
				end
				pos = pos + 1
				out[key] = value()
			end)
			return out
		elseif c == "[" then
			local out = {}
			items("]", function()
				out[#out + 1] = value()
			end)
			return out
		elseif c == '"' then
			local close = text:find('"', pos + 1, true) or err("unterminated string")
			local s = text:sub(pos + 1, close - 1)
			pos = close + 1
			return s
		end
		local number = text:match("^-?%d+%.?%d*[eE]?[-+]?%d*", pos)
		if number and #number > 0 then
			pos = pos + #number
			return tonumber(number) or err("bad number")
		end
		for word, v in pairs(literals) do
			if text:sub(pos, pos + #word - 1) == word then
				pos = pos + #word
				return v
			end
		end
		if text:sub(pos, pos + 3) == "null" then
			pos = pos + 4
			return nil
		end
		err("unexpected '" .. c .. "'")
	end
	local ok, result = pcall(value)
	if not ok then
		return nil, result
	end
	return result
end

-- The run ------------------------------------------------------------------------

local run = { losses = {}, found = {} }
do
	local f = io.open(opts.run) or fail("cannot open " .. opts.run)
	for line in f:lines() do
		local key, v = line:match("^%s*([%w_]+)%s*=%s*(.-)%s*$")
		if key == "lost" then
			local n = {}
			for x in v:gmatch("%S+") do
				n[#n + 1] = tonumber(x)
			end
			-- The view at the stop, or (older runs) the last estimate.
			run.losses[#run.losses + 1] = { seen = n[1], stop = n[2], coast = n[5],
				pan = n[6] or n[3], tilt = n[7] or n[4] }
		elseif key == "found" then
			run.found[#run.found + 1] = tonumber(v)
		elseif key == "range" then
			local a, b, c, d = v:match("^(%S+) (%S+) (%S+) (%S+)$")
			run.range = { tonumber(a), tonumber(b), tonumber(c), tonumber(d) }
		elseif key == "label" then
			run.label = v
		elseif key and v ~= "" and v ~= "-" then
			run[key] = tonumber(v) or v
		end
	end
	f:close()
	for _, key in ipairs({ "view", "start", "finish" }) do
		if run[key] == nil then
			fail(opts.run .. ": no " .. key)
		end
	end
	if run.object == nil and run.track == nil then
		fail(opts.run .. ": no track or object: the run followed nothing")
	end
end

-- The truth ------------------------------------------------------------------------

local samples = {}
-- The view on every tick, the object in the scene or not.
local views = {}
local header
-- The first picture (run time) that showed the object followed.
local acquired
do
	local f = io.open(opts.truth) or fail("cannot open " .. opts.truth)
	-- The simulator may still be writing its last line: whole lines only.
	local text = f:read("a")
	f:close()
	local records = {}
	local n = 0
	for line in text:gmatch("([^\n]*)\n") do
		n = n + 1
		local record, why = decode(line)
		if not record then
			fail(fmt("%s:%d: %s", opts.truth, n, why))
		end
		if record.truth then
			header = record
		elseif header and record.time then
			local t = header.truth.clock_start + record.time
			if t >= run.start and t <= run.finish then
				record.run_t = t - run.start
				records[#records + 1] = record
			end
		end
	end
	if not header then
		fail(opts.truth .. ": no header line (is it a vantrel-camsim --truth file?)")
	end
	local function view_of(record)
		for _, v in ipairs(record.views) do
			if v.view == run.view then
				return v
			end
		end
	end
	-- The object behind the run's first track number.
	if not run.object then
		for _, record in ipairs(records) do
			local v = view_of(record)
			for _, d in ipairs(v and v.picture and v.picture.found or {}) do
				if d.track == run.track and d.object then
					run.object = d.object
				end
			end
			if run.object then
				break
			end
		end
		if not run.object then
			fail(fmt("%s: no picture of view area %d shows track %d", opts.truth, run.view,
				run.track))
		end
	end
	for _, record in ipairs(records) do
		local object
		for _, o in ipairs(record.objects) do
			if o.name == run.object then
				object = o
			end
		end
		local head = view_of(record)
		if head then
			views[#views + 1] = { t = record.run_t, head = head,
				away = not object or object.present == false }
		end
		if head and head.picture and not acquired then
			for _, d in ipairs(head.picture.found) do
				if d.object == run.object then
					acquired = record.run_t
				end
			end
		end
		-- Out of the scene, it is nowhere to be followed.
		if object and head and object.present ~= false then
			samples[#samples + 1] = { t = record.run_t, object = object, head = head,
				clock = record.time }
		end
	end
end

local fov
for _, v in ipairs(header.views) do
	if v.view == run.view then
		fov = v.fov
	end
end
if not fov then
	fail(fmt("%s: no view area %d", opts.truth, run.view))
end
if #samples == 0 then
	fail(fmt("%s: no tick with object '%s' and view area %d between the run's start and finish",
		opts.truth, tostring(run.object), run.view))
end

-- Scoring -------------------------------------------------------------------------

local function wrapped(d)
	return (d + 1) % 2 - 1 -- pan differences the short way, fractions of 180 degrees
end

local sum, worst, worst_t, lost, top_zoom = 0.0, 0.0, 0.0, 0, 1.0
-- After the first acquisition.
local after, after_sum, after_worst, after_out = {}, 0.0, 0.0, 0
local at_limit = 0
os.execute("mkdir -p '" .. opts.out:gsub("'", "'\\''") .. "'")
local data_path = opts.out .. "/follow.dat"
local data = io.open(data_path, "w") or fail("cannot write " .. data_path)
data:write("# t  object_pan object_tilt  view_pan view_tilt  zoom  error  in_view\n")
-- Ticks while the object is out of the scene: the view alone (gnuplot leaves the rest out).
local away_lines = {}
for _, v in ipairs(views) do
	if v.away then
		away_lines[#away_lines + 1] = { t = v.t, line = fmt("%.3f NaN NaN %.6f %.6f %.4f NaN 0\n",
			v.t, v.head.pan, v.head.tilt, v.head.zoom) }
	end
end
local next_away = 1
for _, s in ipairs(samples) do
	while away_lines[next_away] and away_lines[next_away].t < s.t do
		data:write(away_lines[next_away].line)
		next_away = next_away + 1
	end
	local dpan = wrapped(s.object.pan - s.head.pan)
	local dtilt = s.object.tilt - s.head.tilt
	local err = math.sqrt(dpan ^ 2 + dtilt ^ 2)
	local in_view = math.abs(dpan * 180) <= fov[1] / s.head.zoom / 2
		and math.abs(dtilt * 180) <= fov[2] / s.head.zoom / 2
	sum = sum + err
	top_zoom = math.max(top_zoom, s.head.zoom)
	if err > worst then
		worst, worst_t = err, s.t
	end
	if not in_view then
		lost = lost + 1
	end
	-- At the end of the pan or tilt range (within half a degree), where a runaway ends.
	local r = run.range
	if r and (s.head.pan <= r[1] + 0.5 / 180 or s.head.pan >= r[2] - 0.5 / 180) then
		at_limit = at_limit + 1
	elseif r and (s.head.tilt <= r[3] + 0.5 / 180 or s.head.tilt >= r[4] - 0.5 / 180) then
		at_limit = at_limit + 1
	end
	if acquired and s.t >= acquired then
		after[#after + 1] = err
		after_sum = after_sum + err
		after_worst = math.max(after_worst, err)
		if not in_view then
			after_out = after_out + 1
		end
	end
	data:write(fmt("%.3f %.6f %.6f %.6f %.6f %.4f %.6f %d\n", s.t, s.object.pan, s.object.tilt,
		s.head.pan, s.head.tilt, s.head.zoom, err, in_view and 1 or 0))
end
for i = next_away, #away_lines do
	data:write(away_lines[i].line)
end
data:close()

local mean = sum / #samples
table.sort(after)
local after_mean = #after > 0 and after_sum / #after or 0
local p95 = #after > 0 and after[math.max(1, math.ceil(0.95 * #after))] or 0
local out_share = #after > 0 and after_out / #after or 1

-- While lost: how far the view went from where it stopped, from the stop until the
-- object was found again (or the end), and how late after the coasting time the stop
-- was sent.
local travel, stop_late, unchecked = 0.0, 0.0, 0
local clock_start = header.truth.clock_start
local moves = {}
if opts.record then
	local f = io.open(opts.record) or fail("cannot open " .. opts.record)
	for line in f:lines() do
		local call = line:find('"method":"Move"', 1, true) and decode(line)
		if call and call.path == "/com/vorlin/PTZ/Coordinator/" .. run.view and call.decoded then
			moves[#moves + 1] = call
		end
	end
	f:close()
end
for i, loss in ipairs(run.losses) do
	local until_t = run.finish
	for _, found in ipairs(run.found) do
		if found > loss.stop then
			until_t = found
			break
		end
	end
	for _, s in ipairs(views) do
		local t = s.t + run.start
		if t >= loss.stop and t <= until_t then
			travel = math.max(travel, math.sqrt(wrapped(s.head.pan - loss.pan) ^ 2
				+ (s.head.tilt - loss.tilt) ^ 2))
		end
	end
	if opts.record then
		-- The first move of zeros from the end of the coasting time on.
		local due = loss.seen + loss.coast - clock_start
		local sent
		for _, m in ipairs(moves) do
			local d = m.decoded
			if m.time >= due - 0.05 and d.pan_type == "CONT" and d.tilt_type == "CONT"
				and d.pan_rate == 0 and d.tilt_rate == 0 then
				sent = m.time
				break
			end
		end
		if sent then
			stop_late = math.max(stop_late, sent - due)
		else
			unchecked = unchecked + 1
			stop_late = math.huge
		end
	end
	run.losses[i].until_t = until_t
end
local summary_path = opts.out .. "/follow-summary.txt"
local f = io.open(summary_path, "w") or fail("cannot write " .. summary_path)
f:write(table.concat({
	"# follow run scored against the ground truth: error in fractions of 180 degrees (degrees "
		.. "in the comments)",
	fmt("view = %d", run.view),
	fmt("object = %s", run.object),
	fmt("duration_s = %.2f", run.finish - run.start),
	fmt("samples = %d", #samples),
	fmt("mean_error = %.6f   # %.2f degrees", mean, mean * 180),
	fmt("worst_error = %.6f  # %.2f degrees at %.1f s", worst, worst * 180, worst_t),
	fmt("lost_samples = %d", lost),
	"# from the first picture that showed the object on",
	fmt("acquired_s = %.2f", acquired or -1),
	fmt("mean_after = %.6f   # %.2f degrees", after_mean, after_mean * 180),
	fmt("p95_after = %.6f    # %.2f degrees", p95, p95 * 180),
	fmt("worst_after = %.6f  # %.2f degrees", after_worst, after_worst * 180),
	fmt("out_of_view_after = %.4f", out_share),
	fmt("lost_episodes = %d", #run.losses),
	fmt("travel_while_lost = %.6f  # %.2f degrees", travel, travel * 180),
	fmt("at_limit_samples = %d", at_limit),
	opts.record and fmt("stop_late_s = %.3f  # after the coasting time; the tick is %s s",
		stop_late, tostring(run.tick_s)) or "# stop_late_s: no --record",
}, "\n"), "\n")
f:close()
print(fmt("follow: %d samples, mean error %.2f degrees, worst %.2f degrees at %.1f s, object "
	.. "out of view in %d", #samples, mean * 180, worst * 180, worst_t, lost))
print("follow: summary in " .. summary_path .. ", data in " .. data_path)

-- The plot -------------------------------------------------------------------------

if not opts.plot then
	return
end
local png = opts.out .. "/follow.png"
local function q(s)
	return "'" .. s:gsub("'", "''") .. "'"
end
local snapshot = opts.snapshot and io.open(opts.snapshot, "rb")
if snapshot then
	snapshot:close()
end
local graphs = snapshot and 0.62 or 1.0
local plot = {
	fmt("set terminal pngcairo size %d,900 noenhanced", snapshot and 1600 or 1000),
	"set output " .. q(png),
	"set multiplot title "
		.. q(fmt("%s: mean error %.2f deg, p95 %.2f deg, out of view %.1f %%",
			opts.title or run.label or fmt("Following '%s' on view area %d", run.object,
				run.view),
			after_mean * 180, p95 * 180, out_share * 100)),
	"set key top right",
	"set grid",
	-- The same margins on the three graphs, so that their time axes line up
	-- (the last one has a zoom axis on its right).
	"set lmargin 10",
	"set rmargin 10",
	fmt("set size %g,0.31", graphs),
	"set origin 0,0.63",
	"set ylabel 'pan (degrees)'",
	fmt("plot %s using 1:($2*180) with lines lw 2 title 'object', "
		.. "'' using 1:($4*180) with lines lw 2 title 'view centre'", q(data_path)),
	"set origin 0,0.32",
	"set ylabel 'tilt (degrees)'",
	fmt("plot %s using 1:($3*180) with lines lw 2 title 'object', "
		.. "'' using 1:($5*180) with lines lw 2 title 'view centre'", q(data_path)),
	"set origin 0,0.01",
	"set ylabel 'error (degrees)'",
	"set xlabel 'time (s)'",
	"set y2label 'zoom factor'",
	"set y2tics",
	-- Room above the highest zoom, so that its line does not run along the border.
	fmt("set y2range [0.9:%g]", top_zoom * 1.1 + 0.1),
	fmt("plot %s using 1:($7*180) with lines lw 2 title 'tracking error', "
		.. "'' using 1:6 axes x1y2 with lines lw 2 title 'zoom'", q(data_path)),
}
if snapshot then
	for _, line in ipairs({
		"unset y2tics", "unset y2label", "unset xlabel", "unset ylabel", "unset grid",
		"unset key", "unset border", "unset tics", "set lmargin -1", "set rmargin -1",
		fmt("set title %s", q(fmt("view area %d at the end", run.view))),
		"set size ratio -1",
		fmt("set size %g,0.9", 1 - graphs),
		fmt("set origin %g,0.02", graphs),
		fmt("plot %s binary filetype=jpg with rgbimage", q(opts.snapshot)),
	}) do
		plot[#plot + 1] = line
	end
end
plot[#plot + 1] = "unset multiplot"
plot[#plot + 1] = ""
local gp = io.popen("gnuplot 2>&1", "w")
local ok = gp and gp:write(table.concat(plot, "\n")) and gp:close()
if not ok then
	fail("gnuplot failed; the data is in " .. data_path)
end
print("follow: plot in " .. png)
