-- check_characterize.lua - compares a measured profile with the known head and with its replay
--
--   lua5.4 check_characterize.lua KNOWN.conf KNOWN_DIR REPLAY_DIR
--
-- Values within 10 percent, times within one tick of the simulator's 50 Hz publishing.
-- The command latency measured is the known command latency and report delay together:
-- through the six functions the two cannot be told apart.

local known_conf, known_dir, replay_dir = ...
local TOLERANCE, TICK = 0.10, 1 / 50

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
	check(ok, string.format("%s: %s, want %s +- 10%%", what, tostring(got), tostring(want)))
end

local function near_time(got, want, what)
	got, want = tonumber(got), tonumber(want)
	local ok = got and want and math.abs(got - want) <= TICK
	check(ok, string.format("%s: %s s, want %s s +- one tick", what, tostring(got),
		tostring(want)))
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
local replayed = keys(replay_dir .. "/profile.conf")

print("== the profile against the known head")
for key, value in pairs(known) do
	if key:match("_curve$") then
		check(measured[key] ~= nil, key .. " measured")
		for p in (measured[key] or ""):gmatch("([%d.]+):") do
			near(curve_at(measured[key], tonumber(p)), curve_at(value, tonumber(p)),
				string.format("%s at %s%%", key, p))
		end
	elseif key == "rate_follows_zoom" then
		check(measured[key] == value,
			string.format("%s: %s, want %s", key, tostring(measured[key]), value))
	elseif key == "command_latency" then
		near_time(measured[key], tonumber(value) + tonumber(known.report_delay or 0),
			"command_latency (with the report delay)")
	elseif key:match("_rate$") or key:match("_accel$") or key:match("_decel$")
		or key:match("_min_speed$") or key:match("_backlash$") then
		near(measured[key], value, key)
	end
end
for key in pairs(measured) do
	check(known[key] ~= nil, key .. " is a key of the known head")
end

print("== the replay against the first measurement")
for key, value in pairs(measured) do
	if key == "command_latency" then
		near_time(replayed[key], value, "replayed " .. key)
	elseif key:match("_curve$") or key == "rate_follows_zoom" then
		check(replayed[key] ~= nil, "replayed " .. key)
	else
		near(replayed[key], value, "replayed " .. key)
	end
end
for key in pairs(replayed) do
	check(measured[key] ~= nil, "replayed " .. key .. " was measured the first time")
end

-- axis speed kind from to distance rate t_start t10 t50 t90
local function steps(dir)
	local t = {}
	for line in assert(io.open(dir .. "/steps.txt")):lines() do
		if not line:match("^#") then
			local f = {}
			for w in line:gmatch("%S+") do
				f[#f + 1] = w
			end
			t[#t + 1] = f
		end
	end
	return t
end
local a, b = steps(known_dir), steps(replay_dir)
check(#a == #b and #a > 0, string.format("%d step responses each", #a))
for i = 1, math.min(#a, #b) do
	local name = string.format("step %d (%s %s at %s)", i, a[i][1], a[i][3], a[i][2])
	check(a[i][1] == b[i][1] and a[i][2] == b[i][2] and a[i][3] == b[i][3], name .. " in both")
	near(b[i][7], a[i][7], name .. " rate")
	for j, what in ipairs({ "start", "10%", "50%", "90%" }) do
		near_time(b[i][7 + j], a[i][7 + j], name .. " " .. what)
	end
end

os.exit(failed and 1 or 0)
