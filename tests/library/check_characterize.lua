-- check_characterize.lua - compares a measured profile with the known head, and the two heads' step responses
--
--   lua5.4 check_characterize.lua KNOWN.conf KNOWN_DIR REPLAY.conf REPLAY_TOOL
--
-- The profile in KNOWN_DIR, measured by characterize.lua on the head KNOWN.conf
-- describes, must give each value back within 10 percent, times within one tick of the
-- simulator's 50 Hz publishing, the limits and the field of view within 2 percent. The command latency measured is the known command
-- latency and report delay together: through the six functions the two cannot be told
-- apart. Then each step response characterize.lua measured is made again in the
-- simulator's own head model (REPLAY_TOOL, camsim_motion_replay) on the known head and
-- on REPLAY.conf, which loads the profile: what the camera publishes must be the same
-- within those tolerances. The model replays without a bus or a clock, so the
-- comparison does not depend on how loaded the machine is.

local known_conf, known_dir, replay_conf, tool = ...
local TOLERANCE, TICK = 0.10, 1 / 50
local TICK_NS = 20000000

local fmt = string.format
local failed = false
local function check(ok, what)
	print((ok and "ok   " or "FAIL ") .. what)
	failed = failed or not ok
end

-- key = value lines; comments and section headers left out.
local function keys(path)
	local t = {}
	for line in assert(io.open(path)):lines() do
		line = line:gsub("#.*", "")
		local k, v = line:match("^%s*([%w_]+)%s*=%s*(.-)%s*$")
		if k then
			t[k] = v
		end
	end
	return t
end

local function near(got, want, what)
	got, want = tonumber(got), tonumber(want)
	local ok = got and want and math.abs(got - want) <= TOLERANCE * math.abs(want)
	check(ok, fmt("%s: %s, want %s +- 10%%", what, tostring(got), tostring(want)))
end

local function near_time(got, want, what)
	got, want = tonumber(got), tonumber(want)
	local ok = got and want and math.abs(got - want) <= TICK
	check(ok, fmt("%s: %s s, want %s s +- one tick", what, tostring(got), tostring(want)))
end

-- The fraction of the rate at percent p of a curve "P:F ...", from (0, 0) to (100, 1).
local function curve_at(curve, p)
	local points = { { 0, 0 } }
	for a, b in (curve or ""):gmatch("([%d.]+):([%d.]+)") do
		points[#points + 1] = { tonumber(a), tonumber(b) }
	end
	if points[#points][1] < 100 then
		points[#points + 1] = { 100, 1 }
	end
	for i = 2, #points do
		local a, b = points[i - 1], points[i]
		if p <= b[1] then
			return a[2] + (b[2] - a[2]) * (p - a[1]) / (b[1] - a[1])
		end
	end
	return 1
end

local known = keys(known_conf)
local measured = keys(known_dir .. "/profile.conf")

print("== the profile against the known head")
for key, value in pairs(known) do
	if key:match("_curve$") then
		check(measured[key] ~= nil, key .. " measured")
		for p in (measured[key] or ""):gmatch("([%d.]+):") do
			near(curve_at(measured[key], tonumber(p)), curve_at(value, tonumber(p)),
				fmt("%s at %s%%", key, p))
		end
	elseif key == "rate_follows_zoom" then
		check(measured[key] == value, fmt("%s: %s, want %s", key, tostring(measured[key]), value))
	elseif key == "command_latency" then
		near_time(measured[key], tonumber(value) + tonumber(known.report_delay or 0),
			"command_latency (with the report delay)")
	elseif key:match("_rate$") or key:match("_accel$") or key:match("_decel$")
		or key:match("_min_speed$") or key:match("_backlash$") then
		near(measured[key], value, key)
	elseif key == "pan_range" or key == "tilt_range" or key == "fov" then
		-- Measured facts, held closer: within 2 percent.
		local got, want = {}, {}
		for n in (measured[key] or ""):gmatch("%S+") do
			got[#got + 1] = tonumber(n)
		end
		for n in value:gmatch("%S+") do
			want[#want + 1] = tonumber(n)
		end
		for i = 1, 2 do
			local ok = got[i] and math.abs(got[i] - want[i]) <= 0.02 * math.abs(want[i])
			check(ok, fmt("%s #%d: %s, want %s +- 2%%", key, i, tostring(got[i]), tostring(want[i])))
		end
	end
end
for key in pairs(measured) do
	check(known[key] ~= nil, key .. " is a key of the known head")
end

-- The step responses -----------------------------------------------------------------------

-- axis speed kind from to distance rate t_start t10 t50 t90 zoom
local steps = {}
for line in assert(io.open(known_dir .. "/steps.txt")):lines() do
	if not line:match("^#") then
		local f = {}
		for w in line:gmatch("%S+") do
			f[#f + 1] = tonumber(w) or w
		end
		steps[#steps + 1] = { axis = f[1], speed = f[2], kind = f[3], from = f[4], to = f[5],
			zoom = f[12] }
	end
end
check(#steps > 0, fmt("%d step responses measured", #steps))

local function q16(v)
	return math.floor(v * 65536 + 0.5)
end

local ABS, CONT = 1, 3
local AXES = { pan = 1, tilt = 2, zoom = 3 }

-- The spaced zoom of factor z on the known camera's zoom limit.
local LIMIT = 1920 / 320
local function spaced(z)
	return (1 - 1 / z) * LIMIT / (LIMIT - 1)
end

-- The events that make a step as characterize.lua did: the zoom at the step's factor, the
-- axis first below its start and then at it (so that any slack is taken up upwards), then
-- the step itself; the published position looked at on every tick of the step.
local SETTLE_NS, STEP_NS = 8000000000, 12000000000
local function step_events(s)
	local function move(at, values, speed)
		local f = {}
		for i, axis in ipairs({ "pan", "tilt", "zoom" }) do
			local v = values[axis]
			f[#f + 1] = fmt("%d %d", v and q16(v) or 0, v and ABS or CONT)
			assert(i == AXES[axis])
		end
		return fmt("move %d %s %d", at, table.concat(f, " "), q16(speed * 100))
	end
	local zoom = spaced(s.zoom)
	local start = { pan = 0, tilt = 0, zoom = zoom }
	local below = { pan = 0, tilt = 0, zoom = zoom }
	start[s.axis] = s.from
	below[s.axis] = s.from - 0.05
	local events = {
		move(0, below, 1),
		move(SETTLE_NS, start, 1),
		move(2 * SETTLE_NS, { [s.axis] = s.to }, s.speed),
	}
	for t = 2 * SETTLE_NS, 2 * SETTLE_NS + STEP_NS, TICK_NS do
		events[#events + 1] = fmt("at %d", t)
	end
	return events
end

local function quote(s)
	return "'" .. s:gsub("'", "'\\''") .. "'"
end

-- The published progress of the step, {seconds after the move, part of the way}.
local function replay(conf, s)
	local script = os.tmpname()
	local f = assert(io.open(script, "w"))
	f:write(table.concat(step_events(s), "\n"), "\n")
	f:close()
	local p = assert(io.popen(fmt("%s %s 1 < %s 2>&1", quote(tool), quote(conf), quote(script))))
	local out = p:read("a")
	p:close()
	os.remove(script)
	local progress = {}
	for line in out:gmatch("[^\n]+") do
		local w = {}
		for x in line:gmatch("%S+") do
			w[#w + 1] = tonumber(x)
		end
		if not w[1] then
			error(out, 0)
		end
		local x = ({ w[5] / 180, w[6] / 180, (w[7] - 1) / 9998 })[AXES[s.axis]]
		progress[#progress + 1] = { (w[1] - 2 * SETTLE_NS) / 1e9, x }
	end
	local x0, x1 = progress[1][2], progress[#progress][2]
	local D = math.abs(x1 - x0)
	for _, p in ipairs(progress) do
		p[2] = (p[2] - x0) / (x1 - x0)
	end
	return progress, D
end

-- When the progress first reaches y, interpolated between the ticks around it.
local function time_at(progress, y)
	for i = 2, #progress do
		local a, b = progress[i - 1], progress[i]
		if b[2] >= y then
			if b[2] == a[2] then
				return b[1]
			end
			return a[1] + (b[1] - a[1]) * (y - a[2]) / (b[2] - a[2])
		end
	end
	return nil
end

-- The cruise rate: the way from 30 to 70 percent over its time.
local function rate(progress, D)
	local t30, t70 = time_at(progress, 0.3), time_at(progress, 0.7)
	return t30 and t70 and t70 > t30 and 0.4 * D / (t70 - t30) or nil
end

print("== the step responses of the known head and of its profile, in the simulator's model")
for i, s in ipairs(steps) do
	local name = fmt("step %d (%s %s at %.4f, zoom %.2fx)", i, s.axis, s.kind, s.speed, s.zoom)
	local a, da = replay(known_conf, s)
	local b, db = replay(replay_conf, s)
	near(db, da, name .. " way")
	near(rate(b, db), rate(a, da), name .. " rate")
	-- The start and the end of a step show only on the tick after them, so the times are
	-- taken where the way is in progress: 2 percent (the start) to 98 (the end).
	for _, at in ipairs({ { 0.02, "2%" }, { 0.1, "10%" }, { 0.5, "50%" }, { 0.9, "90%" },
		{ 0.98, "98%" } }) do
		near_time(time_at(b, at[1]), time_at(a, at[1]), name .. " " .. at[2])
	end
end

os.exit(failed and 1 or 0)
