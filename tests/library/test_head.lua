-- test_head.lua - the library's head model (lua/vantrel/head.lua) against the simulator's own, in plain Lua
--
--   lua5.4 tests/library/test_head.lua SOURCE_DIR REPLAY_TOOL [NAME_PATTERN]
--
-- REPLAY_TOOL is camsim_motion_replay: the simulator's head model run over timed moves.
-- Each case describes a head (a profile file that both load) and a sequence of moves as
-- the library sends them; both models replay it, and at every tick of 20 ms the Lua
-- model must give what the simulator publishes, where its head really is, and where it
-- is one latency later from the moves sent so far. Bad profiles must be refused by both
-- with the same message. Runs unchanged in Lua 5.1 to 5.4 and LuaJIT.

local top, tool = arg[1] or ".", arg[2]
package.path = top .. "/lua/?.lua;" .. top .. "/tests/library/?.lua;" .. package.path

local head = require "vantrel.head"
local runner = require "runner"
local test = runner.test

local fmt = string.format
local unpack = table.unpack or unpack
local ABS, CONT = head.MOVE_ABS, head.MOVE_CONT
local NS = head.NS_PER_SECOND
local TICK_NS = 20000000

if not tool then
	io.stderr:write("usage: test_head.lua SOURCE_DIR REPLAY_TOOL [NAME_PATTERN]\n")
	os.exit(2)
end

local function quote(s)
	return "'" .. s:gsub("'", "'\\''") .. "'"
end

local scratch = os.tmpname()

local function write(path, text)
	local f = assert(io.open(path, "wb"))
	f:write(text)
	f:close()
end

-- A camera description of view area 1 that takes its head from the profile file.
local function camera(profile_path, c)
	return table.concat({
		"[view 1]",
		"max_resolution = 1920x1080",
		fmt("min_resolution = %s", c.min_resolution or "320x180"),
		fmt("pan_range = %g %g", c.pan[1], c.pan[2]),
		fmt("tilt_range = %g %g", c.tilt[1], c.tilt[2]),
		fmt("position = %.17g %.17g %.17g", c.at[1], c.at[2], c.at[3]),
		"profile = " .. profile_path,
		"",
	}, "\n")
end

-- Runs the simulator's model over the events: gives its lines, or raises with its message.
local function replay(conf_text, events)
	write(scratch .. ".conf", conf_text)
	write(scratch .. ".events", table.concat(events, "\n") .. "\n")
	local p = assert(io.popen(fmt("%s %s 1 < %s 2>&1", quote(tool), quote(scratch .. ".conf"),
		quote(scratch .. ".events"))))
	local out = p:read("*a")
	p:close()
	if out:find("^camsim_motion_replay: ") then
		error(out, 0)
	end
	local rows = {}
	for line in out:gmatch("[^\n]+") do
		local r = {}
		for w in line:gmatch("%S+") do
			r[#r + 1] = tonumber(w)
		end
		rows[r[1]] = r
	end
	return rows
end

local function ns(seconds)
	return head.nanoseconds(seconds)
end

local function check(cond, ...)
	if not cond then
		error(fmt(...), 2)
	end
end

-- Replays a case in both models and compares them at every tick.
local function compare(c)
	local profile_path = scratch .. ".profile"
	write(profile_path, c.profile)
	local profile = assert(head.read(profile_path))
	local L = c.min_resolution and 1920 / tonumber(c.min_resolution:match("^(%d+)")) or 6
	local latency = ns(profile.command_latency)
	local delay = ns(profile.report_delay)

	-- The moves, as the module would put them on the bus.
	local moves = {}
	for _, m in ipairs(c.moves) do
		local f = assert(head.fields(m[2], m[3], m[4], m[5], m[6], m[7], m[8], L),
			"a move the module would not send")
		moves[#moves + 1] = { at = ns(m[1]), fields = f }
	end
	-- Ticks, and the instants one latency after each, where the head is looked at.
	local duration = ns(c.duration)
	local looks, seen = {}, {}
	for t = 0, duration, TICK_NS do
		for _, at in ipairs({ t, t + latency }) do
			if not seen[at] then
				seen[at] = true
				looks[#looks + 1] = at
			end
		end
	end
	table.sort(looks)
	local events = {}
	local i = 1
	for _, at in ipairs(looks) do
		while moves[i] and moves[i].at <= at do
			local m = moves[i]
			events[#events + 1] = fmt("move %d %s", m.at, table.concat(m.fields, " "))
			i = i + 1
		end
		events[#events + 1] = fmt("at %d", at)
	end
	local sim = replay(camera(profile_path, c), events)

	local model = head.new(profile, { pan = c.at[1], tilt = c.at[2], zoom = c.at[3],
		panRange = c.pan, tiltRange = c.tilt, zoomLimit = L })
	i = 1
	local worst = 0
	for t = 0, duration, TICK_NS do
		while moves[i] and moves[i].at <= t do
			model:advance_to(moves[i].at)
			model:move(moves[i].at, moves[i].fields)
			i = i + 1
		end
		model:advance_to(t)
		local r = sim[t]
		check(r, "no simulator sample at %d ns", t)
		-- What getPosition shows: float degrees and the zoom step.
		local pan, tilt = model.pan.position, model.tilt.position
		local step = 1 + math.floor(model.zoom.position * 9998 + 0.5)
		check(math.abs(pan * 180 - r[5]) <= 2e-5 and math.abs(tilt * 180 - r[6]) <= 2e-5
			and math.abs(step - r[7]) <= 1,
			"%s: published at %.3f s: model %.9g %.9g step %d, simulator %.9g %.9g step %d",
			c.name, t / NS, pan * 180, tilt * 180, step, r[5], r[6], r[7])
		-- Where the head is, now and one latency on, from the moves sent so far.
		for _, ahead in ipairs({ 0, latency }) do
			local look = model:copy()
			look:advance_to(t + ahead + delay)
			local want = sim[t + ahead]
			for k, axis in ipairs({ "pan", "tilt", "zoom" }) do
				local d = math.abs(look[axis].position - want[k + 1])
				worst = math.max(worst, d)
				check(d <= 1e-9, "%s: %s at %.3f s, %.3f s ahead: model %.12f, simulator %.12f",
					c.name, axis, t / NS, ahead / NS, look[axis].position, want[k + 1])
			end
		end
	end
	return worst
end

-- A tracking loop's moves: every 0.1 s (a little off the ticks) continuous pan and tilt
-- from a fixed pseudo-random walk, with an absolute zoom.
local function steering(seconds, seed)
	local moves = {}
	local x = seed
	local function rand()
		x = (x * 1103515245 + 12345) % 2147483648
		return x / 2147483648
	end
	local vp, vt, z = 0, 0, 1
	for k = 0, seconds * 10 - 1 do
		vp = math.max(-1, math.min(1, vp + (rand() - 0.5) * 0.6))
		vt = math.max(-1, math.min(1, vt + (rand() - 0.5) * 0.6))
		z = math.max(1, math.min(3, z * (rand() < 0.5 and 1.04 or 1 / 1.04)))
		moves[#moves + 1] = { k * 0.1 + 0.0037, vp, CONT, vt, CONT, z, ABS, 1.0 }
	end
	return moves
end

local KNOWN = table.concat({
	"pan_rate = 0.4", "tilt_rate = 0.3", "zoom_rate = 0.3",
	"pan_accel = 1.6", "pan_decel = 1.2", "tilt_accel = 1.0", "tilt_decel = 2.0",
	"zoom_accel = 0.8", "zoom_decel = 0.6",
	"pan_min_speed = 4", "tilt_min_speed = 6", "zoom_min_speed = 5",
	"tilt_speed_curve = 25:0.15 50:0.4",
	"pan_backlash = 1.0", "tilt_backlash = 0.6",
	"command_latency = 0.12", "report_delay = 0.05", "rate_follows_zoom = on", "",
}, "\n")

local WIDE = { -1, 1 }
local cases = {
	{
		name = "ideal head: absolute moves, a run into the limit, a stop",
		profile = "pan_rate = 0.5\ntilt_rate = 0.25\nzoom_rate = 0.5\n",
		pan = WIDE, tilt = { -0.5, 0.5 }, at = { 0, 0, 1 }, duration = 4,
		moves = {
			{ 0.0013, 0.25, ABS, -0.1, ABS, 2.0, ABS, 0.5 },
			{ 1.5071, 0.8, CONT, 0, CONT, 0, CONT, 1.0 },
			{ 3.2, 0, CONT, 0, CONT, -1, CONT, 1.0 },
			{ 3.5, 0, CONT, 0, CONT, 0, CONT, 0 },
		},
	},
	{
		name = "acceleration and braking: long and short moves, a new target close ahead",
		profile = "pan_rate = 0.5\npan_accel = 2\npan_decel = 1.5\ntilt_accel = 0.7\n"
			.. "zoom_accel = 1\nzoom_decel = 0.5\n",
		pan = { -0.5, 0.5 }, tilt = { -0.25, 0.25 }, at = { -0.3, 0, 1 }, duration = 5,
		moves = {
			{ 0.01, 0.3, ABS, 0.2, ABS, 3, ABS, 1.0 },
			{ 0.9, 0.05, ABS, 0.2, ABS, 3, ABS, 1.0 }, -- too fast to stop in time
			{ 2.1, 0.07, ABS, -0.2, CONT, 0, CONT, 0.6 },
			{ 2.6, -1, CONT, 0.1, CONT, -0.5, CONT, 1.0 },
			{ 3.4, 0, CONT, 0, CONT, 0, CONT, 1.0 },
		},
	},
	{
		name = "speed curve and minimum speed",
		profile = "pan_speed_curve = 10:0.02 50:0.3\npan_min_speed = 5\ntilt_min_speed = 20\n"
			.. "zoom_speed_curve = 100:1\n",
		pan = WIDE, tilt = { -0.5, 0.5 }, at = { 0, 0, 1 }, duration = 3,
		moves = {
			{ 0.0, 0.03, CONT, 0.15, CONT, 0.5, CONT, 1.0 }, -- below both minimum speeds
			{ 0.5, 0.3, CONT, 0.3, CONT, 0.5, CONT, 1.0 },
			{ 1.2, -0.8, CONT, -0.1, CONT, 0, CONT, 0.5 },
			{ 2.0, 0.5, ABS, 0.0, ABS, 1, ABS, 0.08 },
		},
	},
	{
		name = "slack on reversals",
		profile = "pan_backlash = 2\ntilt_backlash = 0.5\npan_accel = 3\ntilt_accel = 1\n",
		pan = WIDE, tilt = { -0.5, 0.5 }, at = { 0, 0, 1 }, duration = 4,
		moves = {
			{ 0.0, 0.1, ABS, 0.05, ABS, 0, CONT, 1.0 },
			{ 0.8, 0.02, ABS, -0.05, ABS, 0, CONT, 1.0 },
			{ 1.6, 0.2, CONT, 0.3, CONT, 0, CONT, 0.5 },
			{ 1.9, -0.2, CONT, -0.3, CONT, 0, CONT, 0.5 },
			{ 2.4, 0.021, ABS, 0.0, ABS, 0, CONT, 0.2 },
		},
	},
	{
		name = "latency and report delay under a tracking loop",
		profile = "command_latency = 0.3\nreport_delay = 0.04\npan_accel = 2\npan_decel = 2\n"
			.. "tilt_accel = 2\ntilt_decel = 2\n",
		pan = WIDE, tilt = { -0.5, 0.5 }, at = { 0.1, -0.05, 1 }, duration = 5,
		moves = steering(4.5, 7),
	},
	{
		name = "pan and tilt rates that follow the zoom",
		profile = "rate_follows_zoom = on\nzoom_rate = 0.4\nzoom_accel = 1.5\n",
		pan = WIDE, tilt = { -0.5, 0.5 }, at = { 0, 0, 1 }, duration = 3,
		min_resolution = "480x270",
		moves = {
			{ 0.0, 0.5, CONT, -0.4, CONT, 4, ABS, 1.0 },
			{ 1.7, 0.5, CONT, 0.4, CONT, 1.5, ABS, 0.7 },
			{ 2.5, 0, ABS, 0, ABS, 1, ABS, 1.0 },
		},
	},
	{
		name = "every effect at once under a tracking loop",
		profile = KNOWN,
		pan = { -0.5, 0.5 }, tilt = { -0.25, 0.25 }, at = { 0, 0, 1 }, duration = 6,
		moves = steering(5.5, 11),
	},
}

for _, c in ipairs(cases) do
	test("model: " .. c.name, function()
		compare(c)
	end)
end

-- A profile both the simulator and the library read: the same values, or the same refusal.
local function simulator_reads(profile_text)
	local path = scratch .. ".profile"
	write(path, profile_text)
	local ok, err = pcall(replay, camera(path, { pan = WIDE, tilt = { -0.5, 0.5 },
		at = { 0, 0, 1 } }), { "at 0" })
	return ok, not ok and err:gsub("^camsim_motion_replay: ", ""):gsub("\n$", "") or nil
end

test("profiles the simulator takes, in every form of number it reads", function()
	local text = "# measured\n  pan_rate = .5   # a comment\n; another\ntilt_rate = 5.\r\n"
		.. "zoom_rate=+0.25\npan_accel = 1e1\npan_decel = 0x10\ntilt_speed_curve = 50:0.25 100:1\n"
		.. "rate_follows_zoom = off\ncommand_latency = 0\nreport_delay = 1E-2"
	check(simulator_reads(text), "the simulator refused it")
	local path = scratch .. ".profile"
	local p = assert(head.read(path))
	check(p.pan_rate == 0.5 and p.tilt_rate == 5 and p.zoom_rate == 0.25, "rates %g %g %g",
		p.pan_rate, p.tilt_rate, p.zoom_rate)
	check(p.pan_accel == 10 and p.pan_decel == 16, "pan accel %g, decel %g", p.pan_accel,
		p.pan_decel)
	check(p.tilt_accel == math.huge and p.pan_min_speed == 0 and p.pan_backlash == 0,
		"defaults where it says nothing")
	check(#p.tilt_speed_curve == 2 and p.tilt_speed_curve[1][2] == 0.25, "curve")
	check(p.rate_follows_zoom == false and p.report_delay == 0.01, "switch and delay")
end)

test("bad profiles: refused by both, with the same message naming the line", function()
	local bad = {
		"pan_rate = 0.5\npan_accel = x\n",
		"pan_rate = 0\n",
		"pan_rate = 1 2\n",
		"tilt_backlash = 11\n",
		"pan_backlash = -1\n",
		"zoom_backlash = 1\n",
		"max_speed = 50\n",
		"pan_accel = 1\n# again\npan_accel = 2\n",
		"pan_rate\n",
		"= 3\n",
		"pan_rate =\n",
		"command_latency = 10.5\n",
		"report_delay = nan\n",
		"pan_min_speed = 1e400\n",
		"pan_min_speed = 1e-400\n",
		"pan_decel = inf\n",
		"pan_speed_curve = 50:0.5 40:0.6\n",
		"pan_speed_curve = 50:0.5 100:0.9\n",
		"tilt_speed_curve = 50\n",
		"zoom_speed_curve = 50:0.5:1\n",
		"rate_follows_zoom = yes\n",
		"pan_rate = 0.5\ntilt_rate = 0.2\0\n",
		"[view 1]\n",
	}
	local path = scratch .. ".profile"
	for _, text in ipairs(bad) do
		local ok, want = simulator_reads(text)
		check(not ok, "the simulator took %q", text)
		local p, got = head.read(path)
		check(p == nil and got == want, "%q: library %s, simulator %s", text, tostring(got), want)
		print("     " .. (got:gsub("^.*/", "")))
	end
	local p, err = head.read(scratch .. ".missing")
	check(p == nil and err:find("%.missing: cannot open: "), "a missing file: %s", tostring(err))
end)

test("moves as the module sends them", function()
	-- Q16.16 with halves away from zero, the zoom factor as spaced zoom on the limit, the
	-- speed in percent; nothing for a value that is not a number or a zoom below 1.
	local cases = {
		{ { 0.25, ABS, -0.1, CONT, 2.0, ABS, 0.5, 6 }, { 16384, ABS, -6554, CONT, 39322, ABS, 3276800 } },
		{ { 0.5 / 65536, CONT, -0.5 / 65536, CONT, 0, CONT, 1, 6 }, { 1, CONT, -1, CONT, 0, CONT, 6553600 } },
		-- The zoom limit is one step short of s = 1, as the module rounds it.
		{ { 1, ABS, 0, ABS, 6, ABS, 0.33, 6 }, { 65536, ABS, 0, ABS, 65535, ABS, 2162700 } },
		{ { 0, ABS, 0, ABS, 1, ABS, 1, 6 }, { 0, ABS, 0, ABS, 0, ABS, 6553600 } },
		{ { 0 / 0, CONT, 0, CONT, 0, CONT, 1, 6 }, nil },
		{ { 0, CONT, 0, CONT, 0.5, ABS, 1, 6 }, nil },
		{ { 0, CONT, 0, CONT, 2, ABS, 1, 1 }, nil },
	}
	for _, c in ipairs(cases) do
		local got = head.fields(unpack(c[1], 1, 8))
		local want = c[2]
		local text = got and table.concat(got, " ") or "nil"
		check(text == (want and table.concat(want, " ") or "nil"), "fields %s, want %s", text,
			want and table.concat(want, " ") or "nil")
	end
end)

runner.run(arg[3], function()
	for _, ext in ipairs({ "", ".conf", ".events", ".profile" }) do
		os.remove(scratch .. ext)
	end
end)
