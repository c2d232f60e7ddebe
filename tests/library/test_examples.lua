-- test_examples.lua - the patrol, sweep and zoom-to-fit examples on the fake camera, run out and interrupted
--
--   lua5.4 tests/library/test_examples.lua SOURCE_DIR [NAME_PATTERN]
--
-- Each example runs as vantrel-host runs it: moveType, the six functions and
-- vantrel.sleep / vantrel.now as globals, its arguments in arg. The fake reads
-- the zoom back as the module does (3x reads 2.9996). An interruption is
-- raised the way the host raises Ctrl-C: an "interrupted!" error at some
-- instruction, or when a sleep is cut short. Runs unchanged in Lua 5.1 to 5.4
-- and LuaJIT.

local top = arg[1] or "."
package.path = top .. "/lua/?.lua;" .. top .. "/tests/library/?.lua;" .. package.path

local Fake = require "fake_camera"
local ptz = require "vantrel.ptz"

local CONT = Fake.moveType.CONT
local unpack = table.unpack or unpack
local fmt = string.format

local runner = require "runner"
local test = runner.test

local function check(cond, ...)
	if not cond then
		error(fmt(...), 2)
	end
end

-- Runs examples/NAME.lua with ARGS on a fresh fake. interrupt: { at = instructions }
-- or { after = seconds of the fake's time, cut short in a sleep }. Gives the
-- fake, whether the script ran out, its error or exit status, and what it printed.
local function run(name, args, interrupt)
	-- View areas 1 and 2 as examples/camera.conf describes them.
	local cam = Fake.new()
	local v2 = cam:view(2)
	v2.zoom_up, v2.zoom_plain, v2.max_speed = 4.0, 1.5, 0.5
	v2.pan_rate, v2.tilt_rate, v2.zoom_rate = 0.25, 0.2, 1.0
	v2.pan, v2.tilt, v2.zoom = 0.1, -0.05, 2.0
	cam:view(1).quantise_zoom, v2.quantise_zoom = true, true
	local host = { sleep = cam.sleep, now = cam.now }
	if interrupt and interrupt.after then
		host.sleep = function(seconds)
			local left = interrupt.after - cam.t
			if seconds < left then
				return cam.sleep(seconds)
			end
			cam.sleep(math.max(left, 0))
			error("interrupted!")
		end
	end
	local globals = { vantrel = host, print = true, arg = true }
	for k in pairs(cam.api) do
		globals[k] = true
	end
	local saved = {}
	for k in pairs(globals) do
		saved[k] = rawget(_G, k)
	end
	for k, v in pairs(cam.api) do
		_G[k] = v
	end
	_G.vantrel = host
	local printed = {}
	_G.print = function(...)
		local parts = {}
		for i = 1, select("#", ...) do
			parts[i] = tostring((select(i, ...)))
		end
		printed[#printed + 1] = table.concat(parts, "\t")
	end
	local path = top .. "/examples/" .. name .. ".lua"
	_G.arg = { [0] = path, unpack(args) }
	local exit, stderr = os.exit, io.stderr
	os.exit = function(code)
		error({ exit = code }, 0)
	end
	io.stderr = {
		write = function(self, ...)
			for i = 1, select("#", ...) do
				printed[#printed + 1] = "stderr: " .. tostring((select(i, ...)))
			end
			return self
		end,
	}
	ptz.setup() -- the globals, as in the host

	local chunk = assert(loadfile(path))
	local ok, err = pcall(function()
		if interrupt and interrupt.at then
			debug.sethook(function()
				debug.sethook()
				error("interrupted!")
			end, "", interrupt.at)
		elseif interrupt and interrupt.count then
			debug.sethook(function()
				interrupt.count = interrupt.count + 1
			end, "", 1)
		end
		chunk(unpack(args))
	end)
	debug.sethook()
	os.exit, io.stderr = exit, stderr
	for k in pairs(globals) do
		_G[k] = saved[k]
	end
	return cam, ok, err, printed
end

-- The view area is at rest: its last move is a stop, and the head stays where it is.
local function at_rest(cam, view, what)
	local moves = cam:calls_of("move")
	local last = moves[#moves]
	check(last, "%s: no move at all", what)
	local a = last.args
	check(a[1] == view and a[2] == 0 and a[3] == CONT and a[4] == 0 and a[5] == CONT
		and a[6] == 0 and a[7] == CONT, "%s: the last move is not a stop of view area %d", what, view)
	local v = cam:view(view)
	local pan, tilt, zoom = v.pan, v.tilt, v.zoom
	cam:advance(1.0)
	check(v.pan == pan and v.tilt == tilt and v.zoom == zoom, "%s: the head still moves", what)
end

-- The first line printed that starts with the text given.
local function find(printed, start)
	for _, line in ipairs(printed) do
		if line:sub(1, #start) == start then
			return line
		end
	end
	return nil
end

-- Moves sent with an ABS pan, in order, as {pan, tilt, speed}.
local function abs_moves(cam)
	local out = {}
	for _, c in ipairs(cam:calls_of("move")) do
		if c.args[3] == Fake.moveType.ABS then
			out[#out + 1] = { c.args[2], c.args[4], c.args[8] }
		end
	end
	return out
end

-- How many instructions a run takes, to spread interruptions over it.
local function instructions(name, args)
	local counter = { count = 0 }
	local _, ok, err = run(name, args, counter)
	check(ok, "%s: %s", name, tostring(err))
	return counter.count
end

-- Interrupts the example at instructions spread over its run and at some
-- times of the fake's clock; every time the error is the interruption's and
-- the view is at rest.
local function interrupted_everywhere(name, args, view, times)
	local total = instructions(name, args)
	local function expect(interrupt, what)
		local cam, ok, err = run(name, args, interrupt)
		check(not ok and type(err) == "string" and err:find("interrupted!$"),
			"%s: the interruption did not end the script (%s)", what, tostring(err))
		at_rest(cam, view, what)
	end
	for i = 1, 40 do
		local at = math.floor(total * i / 41)
		expect({ at = at }, fmt("%s interrupted at instruction %d of %d", name, at, total))
	end
	for _, t in ipairs(times) do
		expect({ after = t }, fmt("%s interrupted in a sleep at %.2f s", name, t))
	end
end

-- patrol -----------------------------------------------------------------------------

test("patrol visits each preset once it has arrived, and stops at the end", function()
	local cam, ok, err, printed = run("patrol", { "1", "2", "0.5" })
	check(ok, "patrol: %s", tostring(err))
	local names = { "gate", "yard", "door" }
	local moves = abs_moves(cam)
	check(#moves == 6, "%d moves to presets, want 6", #moves)
	for round = 1, 2 do
		for i, name in ipairs(names) do
			check(find(printed, fmt("patrol.lua: round %d: at %s after", round, name)),
				"round %d: no arrival at %s", round, name)
		end
	end
	-- The last preset: pan 5, tilt 5 degrees, zoom 1.5.
	local v = cam:view(1)
	check(math.abs(v.pan - 5 / 180) < 0.002 and math.abs(v.tilt - 5 / 180) < 0.002,
		"ended at pan %g, tilt %g", v.pan, v.tilt)
	check(math.abs(v.zoom - 1.5) < ptz.zoomTolerance(1.5), "ended at zoom %g", v.zoom)
	check(find(printed, "patrol.lua: 2 rounds done"), "no summary")
	at_rest(cam, 1, "patrol at its end")
end)

test("patrol stops the view whenever it is interrupted", function()
	interrupted_everywhere("patrol", { "1", "1", "0.5" }, 1, { 0.05, 0.4, 1.2, 2.0 })
end)

test("patrol refuses arguments it cannot use, sending nothing", function()
	for _, args in ipairs({ { "x" }, { "1.5" }, { "1", "-1" }, { "1", "1", "soon" } }) do
		local cam, ok, err, printed = run("patrol", args)
		check(not ok and type(err) == "table" and err.exit == 2
			and find(printed, "stderr: usage: patrol.lua"), "patrol %s: not a usage error",
			table.concat(args, " "))
		check(#cam.calls == 0, "patrol %s: %d calls", table.concat(args, " "), #cam.calls)
	end
end)

-- sweep ------------------------------------------------------------------------------

test("sweep goes from edge to edge at its speed, and stops at the end", function()
	local cam, ok, err, printed = run("sweep", { "1", "3", "0.2" })
	check(ok, "sweep: %s", tostring(err))
	local moves = abs_moves(cam)
	check(#moves == 3, "%d legs, want 3", #moves)
	for i, edge in ipairs({ -40, 40, -40 }) do
		check(math.abs(moves[i][1] - edge / 180) < 1e-12 and moves[i][3] == 0.2,
			"leg %d: pan %g at speed %g", i, moves[i][1], moves[i][3])
		check(find(printed, fmt("sweep.lua: leg %d: at pan %.1f degrees after", i, edge)),
			"leg %d: no arrival line", i)
	end
	-- 80 degrees at a fifth of 90 degrees per second: 4.4 s a leg.
	check(cam.t > 2 * 4.4, "three legs took %.2f s", cam.t)
	at_rest(cam, 1, "sweep at its end")
end)

test("sweep stops the view whenever it is interrupted", function()
	interrupted_everywhere("sweep", { "1", "2", "0.3" }, 1, { 0.01, 0.5, 2.5 })
end)

test("sweep at speed 0 fails at once instead of waiting for ever", function()
	local cam, ok, err = run("sweep", { "1", "2", "0" })
	check(not ok and tostring(err):find("speed 0 cannot take view area 1 anywhere"),
		"sweep at speed 0: %s", tostring(err))
	check(#abs_moves(cam) == 0, "a move was sent")
	at_rest(cam, 1, "sweep at speed 0")
end)

-- zoom to fit --------------------------------------------------------------------------

test("zoom_to_fit ends at the fill, or at a zoom limit read back a little short", function()
	-- { arguments, end, zoom wanted }: view area 1 zooms to 3x without upscaling,
	-- which reads back as 2.9996; view area 2's limit without upscaling is 1.5.
	local cases = {
		{ { "1", "15", "0.5" }, "fits", 2.1 },
		{ { "1", "6", "0.5" }, "at the zoom limit", 3.0 },
		{ { "1", "100", "0.5" }, "as wide as it goes", 1.0 },
		{ { "2", "6", "0.5" }, "at the zoom limit", 1.5 },
	}
	for _, c in ipairs(cases) do
		local what = "zoom_to_fit " .. table.concat(c[1], " ")
		local cam, ok, err, printed = run("zoom_to_fit", c[1])
		local view = tonumber(c[1][1])
		check(ok, "%s: %s", what, tostring(err))
		local line = find(printed, "zoom_to_fit.lua: " .. c[2] .. ": zoom ")
		check(line, "%s: no line '%s' in:\n%s", what, c[2], table.concat(printed, "\n"))
		local z = cam:view(view).zoom
		check(math.abs(z - c[3]) <= 0.02 * c[3], "%s: ended at zoom %g, want %g", what, z, c[3])
		at_rest(cam, view, what)
	end
end)

test("zoom_to_fit stops the view whenever it is interrupted", function()
	interrupted_everywhere("zoom_to_fit", { "1", "15" }, 1, { 0.02, 0.3, 0.7 })
end)

if jit then
	jit.off() -- hooks see every instruction only in the interpreter
end
runner.run(arg[2])
