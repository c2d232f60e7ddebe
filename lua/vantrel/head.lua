-- vantrel/head.lua - a view area's head as the camera simulator moves it: profiles, the motion model, moves as sent
--
-- Plain Lua (5.1 to 5.4 and LuaJIT alike), used by vantrel.ptz for
-- ptz.useProfile and ptz.predict. Three parts:
--
--   * read(file): a head profile (the rates and head dynamics keys that
--     examples/characterize.lua writes and the simulator loads), checked as the
--     simulator checks it; errors name the file and the line.
--   * new(profile, at): the motion model of the README's motion model
--     section, step for step as the simulator runs it: per axis a plan of
--     phases of constant acceleration, integrated exactly, each ended by an
--     event; moves queued for the latency; model time in whole nanoseconds.
--     An axis can be brought to agree with a position read (agree).
--   * fields(...): a move's values as the module puts them on the bus (Q16.16,
--     the zoom as spaced zoom, the speed in percent).
--
-- The model is the head as getPosition shows it: a move executes after the
-- command latency and the report delay together, for a script sees both as
-- one delay. Where the head really is now is the model a report delay later.

local M = {}

local huge, abs, sqrt, floor = math.huge, math.abs, math.sqrt, math.floor
local min = math.min
local fmt = string.format

local NS_PER_SECOND = 1e9
-- Steps in which a zoom-dependent pan and tilt rate is held: 1 ms of model time.
local RATE_STEP_NS = 1e6
-- A stop this close to its target counts as on it (rounding of the braking curve).
local SNAP = 1e-9
-- Phases one advance may go through before the axis is stopped rather than spin.
local MAX_PHASES = 100000
local Q16 = 65536

M.MOVE_ABS, M.MOVE_CONT = 1, 3
M.NS_PER_SECOND = NS_PER_SECOND

-- Profiles ------------------------------------------------------------------------------

-- The rates when a profile does not give them: a camera description's defaults.
local DEFAULT_RATE = 0.5

local BLANKS = "^[ \t\r\n]*(.-)[ \t\r\n]*$"

local function trim(s)
	return (s:match(BLANKS))
end

local function words(s)
	local out = {}
	for w in s:gmatch("[^ \t\r\n\v\f]+") do
		out[#out + 1] = w
	end
	return out
end

local SMALLEST_NORMAL = 2.2250738585072014e-308

-- A whole-token finite number as the simulator reads one (strtod): decimal, with an
-- exponent, or hexadecimal; a value too large or too small to hold is refused.
local function number(s)
	local v
	local mantissa = s:match("^[+-]?(%d+%.?%d*)[eE][+-]?%d+$") or s:match("^[+-]?(%.%d+)[eE][+-]?%d+$")
		or s:match("^[+-]?(%d+%.?%d*)$") or s:match("^[+-]?(%.%d+)$")
	if mantissa then
		v = tonumber(s)
		-- Digits that are not all zero but read as zero (or denormal) underflowed.
		if v and v ~= 0 and abs(v) < SMALLEST_NORMAL then
			return nil
		end
		if v == 0 and mantissa:find("[1-9]") then
			return nil
		end
	elseif s:match("^[+-]?0[xX]") then
		v = tonumber(s)
	end
	if not v or v ~= v or v == huge or v == -huge then
		return nil
	end
	return v
end

-- Each key a profile may hold, with what checks its value: the value or nil, message.
local function one_number(key, value, lo, lo_open, hi, expected)
	local w = words(value)
	if #w ~= 1 then
		return nil, fmt("%s takes one value, got '%s'", key, value)
	end
	local v = number(w[1])
	if not v or v < lo or (lo_open and v == lo) or v > hi then
		return nil, fmt("bad %s '%s': expected %s", key, value, expected)
	end
	return v
end

local function positive(key, value)
	return one_number(key, value, 0, true, huge, "a number greater than 0")
end

local function delay(key, value)
	return one_number(key, value, 0, false, 10, "seconds from 0 to 10")
end

-- "PERCENT:FRACTION ...": percents rising within (0, 100], fractions not falling within
-- [0, 1], and 1 at 100 percent.
local function curve(key, value)
	local points = {}
	local ok = true
	for _, w in ipairs(words(value)) do
		local colon = w:find(":", 1, true)
		local p = colon and number(w:sub(1, colon - 1))
		local f = colon and number(w:sub(colon + 1))
		if not p or not f or p <= 0 or p > 100 or f < 0 or f > 1 then
			ok = false
			break
		end
		local last = points[#points]
		if last and (p <= last[1] or f < last[2]) then
			ok = false
			break
		end
		points[#points + 1] = { p, f }
	end
	local last = points[#points]
	if not ok or not last or (last[1] == 100 and last[2] ~= 1) then
		return nil, fmt("bad %s '%s': expected points PERCENT:FRACTION, percents rising to at "
			.. "most 100, fractions from 0 to 1 not falling, 1 at 100", key, value)
	end
	return points
end

local function on_off(key, value)
	if value ~= "on" and value ~= "off" then
		return nil, fmt("bad %s '%s': expected on or off", key, value)
	end
	return value == "on"
end

-- The limits characterize.lua measures: "min max", fractions of 180 degrees.
local function range(key, value)
	local w = words(value)
	local lo, hi = w[1] and number(w[1]), w[2] and number(w[2])
	if #w ~= 2 or not lo or not hi then
		return nil, fmt("bad %s '%s': expected two numbers, 'min max'", key, value)
	end
	if lo < -1 or hi > 1 or lo > hi then
		return nil, fmt("bad %s '%s': expected -1 <= min <= max <= 1", key, value)
	end
	return { lo, hi }
end

-- The field of view at zoom 1: "horizontal vertical", degrees.
local function fov(key, value)
	local w = words(value)
	local h, v = w[1] and number(w[1]), w[2] and number(w[2])
	if #w ~= 2 or not h or not v or not (h > 0 and h <= 360) or not (v > 0 and v <= 180) then
		return nil, fmt("bad %s '%s': expected 'horizontal vertical' in degrees, 0 < horizontal "
			.. "<= 360, 0 < vertical <= 180", key, value)
	end
	return { h, v }
end

local KEYS = {
	pan_rate = positive, tilt_rate = positive, zoom_rate = positive,
	command_latency = delay, report_delay = delay,
	rate_follows_zoom = on_off,
	pan_range = range, tilt_range = range, fov = fov,
}
for _, axis in ipairs({ "pan", "tilt", "zoom" }) do
	KEYS[axis .. "_accel"] = positive
	KEYS[axis .. "_decel"] = positive
	KEYS[axis .. "_min_speed"] = function(k, v)
		return one_number(k, v, 0, false, 100, "a percentage from 0 to 100")
	end
	KEYS[axis .. "_speed_curve"] = curve
	if axis ~= "zoom" then
		KEYS[axis .. "_backlash"] = function(k, v)
			return one_number(k, v, 0, false, 10, "degrees from 0 to 10")
		end
	end
end

-- Every key with its value, or its default where the profile leaves it out.
local function with_defaults(given)
	local p = {
		pan_rate = DEFAULT_RATE, tilt_rate = DEFAULT_RATE, zoom_rate = DEFAULT_RATE,
		command_latency = 0, report_delay = 0, rate_follows_zoom = false,
	}
	for _, axis in ipairs({ "pan", "tilt", "zoom" }) do
		p[axis .. "_accel"] = huge
		p[axis .. "_decel"] = huge
		p[axis .. "_min_speed"] = 0
		p[axis .. "_speed_curve"] = {}
		if axis ~= "zoom" then
			p[axis .. "_backlash"] = 0
		end
	end
	for k, v in pairs(given) do
		p[k] = v
	end
	return p
end

--- Reads a profile from text; name is what messages call it. Gives the profile (every
-- key, defaults filled in) or nil, "name:line: what".
function M.parse(text, name)
	local given, lines = {}, {}
	local n = 0
	local pos = 1
	while pos <= #text do
		local nl = text:find("\n", pos, true)
		local raw = text:sub(pos, (nl or #text + 1) - 1)
		pos = (nl or #text) + 1
		n = n + 1
		local function fail(what)
			return nil, fmt("%s:%d: %s", name, n, what)
		end
		if raw:find("\0", 1, true) then
			return fail("a NUL byte in the line")
		end
		local line = trim(raw)
		local hash = line:find("#", 1, true)
		if hash then
			line = trim(line:sub(1, hash - 1))
		end
		if line ~= "" and line:sub(1, 1) ~= ";" then
			local eq = line:find("=", 1, true)
			if not eq then
				return fail(fmt("expected 'key = value', got '%s'", line))
			end
			local key, value = trim(line:sub(1, eq - 1)), trim(line:sub(eq + 1))
			if key == "" then
				return fail("missing key before '='")
			end
			if value == "" then
				return fail(fmt("missing value for '%s'", key))
			end
			local check = KEYS[key]
			if not check then
				return fail(fmt("'%s' does not belong in a profile: it holds the rates, the "
					.. "head dynamics, the limits and the field of view", key))
			end
			if lines[key] then
				return fail(fmt("duplicate key '%s' (first set on line %d)", key, lines[key]))
			end
			lines[key] = n
			local v, why = check(key, value)
			if v == nil then
				return fail(why)
			end
			given[key] = v
		end
	end
	return with_defaults(given)
end

--- Reads a profile file: the profile, or nil, "file:line: what" (or "file: cannot open: why").
function M.read(file)
	local f, err = io.open(file, "rb")
	if not f then
		local why = tostring(err)
		if why:sub(1, #file + 2) == file .. ": " then
			why = why:sub(#file + 3)
		end
		return nil, fmt("%s: cannot open: %s", file, why)
	end
	local text = f:read("*a")
	f:close()
	if not text then
		return nil, fmt("%s: read error", file)
	end
	return M.parse(text, file)
end

-- The module's arithmetic -----------------------------------------------------------------

-- Q16.16 as the module rounds it: halves away from zero, saturated to 32 bits. The
-- products and quotients stay within 2^53, so doubles hold them exactly.
local INT32_MIN, INT32_MAX = -2147483648, 2147483647

-- Towards zero, as a C cast; never -0.
local function trunc(x)
	if x < 0 then
		x = -floor(-x)
		return x == 0 and 0 or x
	end
	return floor(x)
end

local function from_double(x)
	if x ~= x then
		return 0
	end
	local t = x > 0 and x * 65536.0 + 0.5 or x * 65536.0 - 0.5
	if t >= 2147483648.0 then
		return INT32_MAX
	elseif t <= -2147483649.0 then
		return INT32_MIN
	end
	-- trunc(t), without the call: every move the library sends comes through here.
	if t < 0 then
		t = -floor(-t)
		return t == 0 and 0 or t
	end
	return floor(t)
end

local function fixed_div(a, b)
	local half = floor((b < 0 and -b or b) / 2)
	if a < 0 then
		half = -half
	end
	return trunc((a * 65536 + half) / b)
end

local function fixed_mul(a, b)
	return floor((a * b + 32768) / 65536)
end

-- The module's spaced zoom of factor z (Q16.16) on a zoom limit L (Q16.16):
-- n = L / (1 - L), k = (1 - z) / z, n * k; none when L <= 1, z = 0 or it is negative.
-- The last limit's n is kept (see M.fields).
local spaced_limit, spaced_n

--- A move's fields as the module sends them: pan, pan type, tilt, tilt type, zoom, zoom
-- type and speed, as Q16.16 integers (an ABS zoom as spaced zoom on the zoom limit, the
-- speed in percent). nil when the module would not send the move.
-- The fields, with at (a queued move's time) beside them.
local function fields(at, pan, pan_type, tilt, tilt_type, zoom, zoom_type, speed, limit)
	if pan ~= pan or tilt ~= tilt or zoom ~= zoom or speed ~= speed then
		return nil
	end
	local z = from_double(zoom)
	if zoom_type == M.MOVE_ABS then
		-- The spaced zoom, n of the last limit kept: every move of a view has the same.
		local n = spaced_n
		if limit ~= spaced_limit then
			local l = from_double(limit)
			n = l > Q16 and fixed_div(l, Q16 - l) or false
			spaced_limit, spaced_n = limit, n
		end
		if not n or z == 0 then
			return nil
		end
		z = fixed_mul(n, fixed_div(Q16 - z, z))
		if z < 0 then
			return nil
		end
	end
	return { from_double(pan), pan_type, from_double(tilt), tilt_type, z, zoom_type,
		fixed_mul(from_double(speed), 100 * Q16), at = at }
end

function M.fields(pan, pan_type, tilt, tilt_type, zoom, zoom_type, speed, limit)
	return (fields(nil, pan, pan_type, tilt, tilt_type, zoom, zoom_type, speed, limit))
end

--- The zoom factor of spaced zoom s on zoom limit L: 1 / ((1 - s) + s / L).
function M.zoomFactor(s, limit)
	if limit <= 1 then
		return 1
	end
	return 1 / ((1 - s) + s / limit)
end

--- The spaced zoom of zoom factor z on zoom limit L, within [0, 1].
function M.spacedZoom(z, limit)
	if limit <= 1 or z <= 1 then
		return 0
	end
	return min((1 - 1 / z) * limit / (limit - 1), 1)
end

-- One axis ----------------------------------------------------------------------------------

local REST, STOPPED, REACH_CRUISE, BRAKE_POINT, BRAKED, ARRIVE = 1, 2, 3, 4, 5, 6

local Axis = {}
Axis.__index = Axis

-- limits: min, max, rate, accel, decel, min_speed (a fraction), curve ({percent,
-- fraction} points), backlash (in the axis' own unit).
local function new_axis(limits, position)
	local a = setmetatable({
		limits = limits, velocity = 0, accel = 0, seeking = false, command = 0, scale = 1,
		braking = false, slack_direction = 0, slack_left = 0,
	}, Axis)
	a.position = a:clamp(position)
	a.target = a.position
	return a
end

function Axis:clamp(v)
	local limits = self.limits
	-- min(max(v, lo), hi), without the calls: the model runs this every step.
	local lo, hi = limits.min, limits.max
	if v < lo then
		v = lo
	end
	if v > hi then
		return hi
	end
	return v
end

function Axis:go_to(target, speed)
	self.seeking = true
	-- self:clamp(target), and the speed within [0, 1], without calls
	local limits = self.limits
	if target < limits.min then
		target = limits.min
	end
	if target > limits.max then
		target = limits.max
	end
	self.target = target
	if speed < 0 then
		speed = 0
	end
	self.command = speed > 1 and 1 or speed
	self.braking = false
end

-- A continuous run is a move to the limit in its direction.
function Axis:run(value, speed)
	if value < -1 then
		value = -1
	end
	if value > 1 then
		value = 1
	end
	self.seeking = value ~= 0
	self.target = value > 0 and self.limits.max or (value < 0 and self.limits.min or self.position)
	-- the speed within [0, 1]
	if speed < 0 then
		speed = 0
	end
	self.command = (value < 0 and -value or value) * (speed > 1 and 1 or speed)
	self.braking = false
end

function Axis:curve_fraction(command)
	local p0, f0 = 0, 0
	local curve = self.limits.curve
	for i = 1, #curve do
		local point = curve[i]
		local p = point[1] / 100
		if command <= p then
			return f0 + (point[2] - f0) * (command - p0) / (p - p0)
		end
		p0, f0 = p, point[2]
	end
	if p0 >= 1 then
		return f0
	end
	return f0 + (1 - f0) * (command - p0) / (1 - p0)
end

function Axis:cruise_speed()
	local command, scale = self.command, self.scale
	if command <= 0 or command < self.limits.min_speed then
		return 0
	end
	-- The speed of the last command and scale is kept.
	if command == self.cruise_command and scale == self.cruise_scale then
		return self.cruise
	end
	local v = self.limits.rate * self:curve_fraction(command) * scale
	self.cruise_command, self.cruise_scale, self.cruise = command, scale, v
	return v
end

--- Brings the axis to agree with x, a reading (to within quantum) of where it was at some
-- moment of the last age seconds. Where the axis was then, it agrees; otherwise its
-- position moves by the least that makes it agree, and its speed, command and slack stay.
-- An axis at rest on its target stays at rest: the target moves with it, so that a
-- reading's rounding starts no motion of its own (nor takes up slack).
function Axis:agree(x, age, quantum)
	-- Where it was age seconds ago, as far as the present phase of the motion tells: at
	-- its speed and acceleration now (still while the drive takes up slack).
	local now_at = self.position
	local before = now_at
	local v = self.velocity
	if v ~= 0 and not (self.slack_left > 0 and (v > 0 and 1 or -1) == self.slack_direction) then
		local limits = self.limits
		before = now_at - v * age + 0.5 * self.accel * age * age
		if before < limits.min then
			before = limits.min
		end
		if before > limits.max then
			before = limits.max
		end
	end
	-- min and max of the two, less and plus the quantum (which leaves no -0 to tell).
	local lo, hi = now_at, before
	if before < now_at then
		lo, hi = before, now_at
	end
	lo, hi = lo - quantum, hi + quantum
	local shift = x < lo and x - lo or (x > hi and x - hi or 0)
	if shift == 0 then
		return
	end
	local off = self.target - self.position
	local resting = self.velocity == 0 and (off < 0 and -off or off) <= SNAP
	self.position = self:clamp(now_at + shift)
	if resting then
		self.target = self.position
	end
end

-- Moves on by seconds: phase after phase of constant acceleration, each ended by an
-- event. Gives true when the axis came to rest.
--
-- The simulator's plan, integrate and finish in one loop, on the axis' state held in
-- locals (the model runs this for every axis and step: a tracking loop's every tick):
--   plan       the next phase and the event that ends it: the event, the acceleration
--              (signed) and the duration; an unlimited acceleration or braking changes
--              the velocity at once, and it plans again;
--   integrate  the phase's travel, exactly, the slack taken up first, held at the end
--              stops;
--   finish     what the event leaves.
-- The cruise speed stands while the axis moves on (its command and scale change only
-- with a move or a step of the rate).
function Axis:advance(seconds)
	local limits = self.limits
	local a, d = limits.accel, limits.decel
	local instant_brake = d == huge
	local lo, hi, backlash = limits.min, limits.max, limits.backlash
	-- self:cruise_speed(), its kept speed looked up here.
	local command, cruise = self.command, 0
	if command <= 0 or command < limits.min_speed then
		cruise = 0
	elseif command == self.cruise_command and self.scale == self.cruise_scale then
		cruise = self.cruise
	else
		cruise = self:cruise_speed()
	end
	local seeking, braking = self.seeking, self.braking
	local v, position, target = self.velocity, self.position, self.target
	if v == 0 and (not seeking or (position == target and not braking)) and seconds > 0 then
		-- It stands where it is: it would plan rest and change nothing.
		return true
	end
	local slack_direction, slack_left = self.slack_direction, self.slack_left
	local accel = self.accel
	local left = seconds
	local phases = 0
	local rest, ended = false, false
	while left > 0 and phases < MAX_PHASES do
		phases = phases + 1
		-- plan
		local event, acc, duration = REST, 0, 0
		while true do
			if not seeking or cruise <= 0 then
				if v ~= 0 then
					-- Braking from v to rest, or rest when braking is unlimited.
					if d == huge then
						v = 0
					elseif v > 0 then
						event, acc, duration = STOPPED, -1 * d, v / d
					else
						event, acc, duration = STOPPED, -(-1) * d, -v / d
					end
				end
				break
			end
			-- Within rounding of the target counts as on it. (abs, sign and min are
			-- written out.)
			local offset = target - position
			if (offset < 0 and -offset or offset) <= SNAP then
				offset = 0
			end
			local s = offset > 0 and 1 or (offset < 0 and -1 or 0)
			if s == 0 then
				braking = false
				if v ~= 0 and not instant_brake then
					if v > 0 then
						event, acc, duration = STOPPED, -1 * d, v / d
					else
						event, acc, duration = STOPPED, -(-1) * d, -v / d
					end
					break
				end
				v, position = 0, target
				break
			end
			-- The distance the drive still has to go (slack included), its speed towards it.
			local e = offset < 0 and -offset or offset
			if backlash > 0 and slack_direction ~= 0 then
				e = e + (slack_direction == s and slack_left or backlash)
			end
			local u = v * s
			if u < 0 then
				braking = false
				if not instant_brake then
					event, acc, duration = STOPPED, s * d, -u / d
					break
				end
				v = 0
			elseif braking then
				event, acc, duration = BRAKED, -s * d, u / d
				break
			else
				local stopping = instant_brake and 0 or u * u / (2 * d)
				if not instant_brake and stopping >= e - SNAP * 1e-3 then
					braking = true
					event, acc, duration = BRAKED, -s * d, u / d
					break
				end
				if u > cruise then
					if not instant_brake then
						event, acc, duration = REACH_CRUISE, -s * d, (u - cruise) / d
						break
					end
					v = s * cruise
				elseif u < cruise then
					if a == huge then
						local reach = instant_brake and cruise or sqrt(2 * d * e)
						v = s * (reach < cruise and reach or cruise)
					else
						local to_cruise = (cruise - u) / a
						-- Accelerating from u it arrives at sqrt(u^2 + 2 a e) while braking
						-- is unlimited; otherwise it meets the braking curve at
						-- v^2 = d (u^2 + 2 a e) / (a + d).
						local peak = instant_brake and sqrt(u * u + 2 * a * e)
							or sqrt(d * (u * u + 2 * a * e) / (a + d))
						local to_peak = (peak - u) / a
						if to_peak < 0 then
							to_peak = 0
						end
						if to_cruise <= to_peak then
							event, acc, duration = REACH_CRUISE, s * a, to_cruise
						else
							event, acc, duration = instant_brake and ARRIVE or BRAKE_POINT, s * a,
								to_peak
						end
						break
					end
				else
					if instant_brake then
						event, acc, duration = ARRIVE, 0, e / cruise
						break
					end
					local to_brake = (e - stopping) / cruise
					event, acc, duration = BRAKE_POINT, 0, to_brake < 0 and 0 or to_brake
					break
				end
			end
		end
		if event == REST then
			rest, ended = true, true
			break
		end
		-- integrate: for the phase, or for what is left of the step
		local t = duration > left and left or duration
		local travel = v * t + 0.5 * acc * t * t
		v = v + acc * t
		accel = acc
		if travel > 0 or travel < 0 then
			local m, moved = 1, travel
			if travel < 0 then
				m, moved = -1, -travel
			end
			if backlash > 0 then
				if slack_direction ~= m then
					-- The first motion of all starts with its slack taken up.
					slack_left = slack_direction == 0 and 0 or backlash
					slack_direction = m
				end
				local take = moved < slack_left and moved or slack_left
				slack_left = slack_left - take
				moved = moved - take
			end
			position = position + m * moved
			-- Only an overshoot reaches a limit: the end stop holds the head there.
			if position >= hi and v > 0 then
				position, v = hi, 0
			elseif position <= lo and v < 0 then
				position, v = lo, 0
			end
			-- clamp(position), without the call
			if position < lo then
				position = lo
			end
			if position > hi then
				position = hi
			end
		end
		if duration > left then
			ended = true
			break
		end
		-- finish
		if event == STOPPED then
			v = 0
		elseif event == REACH_CRUISE then
			local off = target - position
			v = (off > 0 and 1 or (off < 0 and -1 or 0)) * cruise
		elseif event == BRAKE_POINT then
			braking = true
		elseif event == BRAKED then
			v, braking = 0, false
			-- On the braking curve it stops on the target, up to rounding.
			local off = target - position
			if (off < 0 and -off or off) <= SNAP then
				position = target
			end
		elseif event == ARRIVE then
			v, position, slack_left = 0, target, 0
		end
		left = left - duration
	end
	if not ended and left > 0 then
		-- Phase after phase without getting anywhere: stopped rather than spin.
		v, braking = 0, false
		self.seeking, self.target = false, position
	end
	self.velocity, self.position, self.braking, self.accel = v, position, braking, accel
	self.slack_direction, self.slack_left = slack_direction, slack_left
	return rest
end

-- The head --------------------------------------------------------------------------------

local Head = {}
Head.__index = Head

local function axis_limits(lo, hi, rate, profile, axis, unit)
	return {
		min = lo, max = hi, rate = rate,
		accel = profile[axis .. "_accel"], decel = profile[axis .. "_decel"],
		min_speed = profile[axis .. "_min_speed"] / 100,
		curve = profile[axis .. "_speed_curve"],
		backlash = (profile[axis .. "_backlash"] or 0) / unit,
	}
end

local function nanoseconds(seconds)
	return floor(seconds * NS_PER_SECOND + 0.5)
end
M.nanoseconds = nanoseconds

--- The head of a profile, at rest at a place. at: pan, tilt (fractions of 180 degrees)
-- and zoom (a zoom factor), with the ranges pan = {min, max}, tilt = {min, max} and the
-- zoom limit.
function M.new(profile, at)
	local limit = at.zoomLimit
	local h = setmetatable({
		pan = new_axis(axis_limits(at.panRange[1], at.panRange[2], profile.pan_rate, profile,
			"pan", 180), at.pan),
		tilt = new_axis(axis_limits(at.tiltRange[1], at.tiltRange[2], profile.tilt_rate, profile,
			"tilt", 180), at.tilt),
		-- Without a zoom range (L = 1) the zoom axis cannot leave s = 0.
		zoom = new_axis(axis_limits(0, limit > 1 and 1 or 0, profile.zoom_rate, profile, "zoom", 1),
			M.spacedZoom(at.zoom, limit)),
		limit = limit,
		follow = profile.rate_follows_zoom,
		latency = nanoseconds(profile.command_latency) + nanoseconds(profile.report_delay),
		report_delay = nanoseconds(profile.report_delay),
		time = 0,
		queue = {},
		-- Nothing moves nor is queued (see advance_to).
		still = true,
	}, Head)
	h:follow_zoom()
	return h
end

function Head:follow_zoom()
	if self.follow then
		-- The scale of the zoom it was last worked out for is kept.
		local at = self.zoom.position
		if at == self.scale_at then
			return
		end
		local scale = 1 / M.zoomFactor(at, self.limit)
		self.pan.scale, self.tilt.scale, self.scale_at = scale, scale, at
	end
end

local function copy_table(t)
	local c = {}
	for k, v in pairs(t) do
		c[k] = v
	end
	return setmetatable(c, getmetatable(t))
end

--- A copy that moves on its own, for looking ahead.
function Head:copy()
	local c = copy_table(self)
	c.pan, c.tilt, c.zoom = copy_table(self.pan), copy_table(self.tilt), copy_table(self.zoom)
	c.queue = {}
	for i, e in ipairs(self.queue) do
		c.queue[i] = e
	end
	return c
end

--- A copy whose pan and tilt have their slack taken up on side (1 or -1), as after a
-- motion that way. The model itself starts as the simulator's head does, its first
-- motion taking up no slack: a real head at rest may have its slack on either side.
function Head:slack_taken(side)
	local c = self:copy()
	c.pan.slack_direction, c.pan.slack_left = side, 0
	c.tilt.slack_direction, c.tilt.slack_left = side, 0
	return c
end

local go_to, run = Axis.go_to, Axis.run
local MOVE_ABS = M.MOVE_ABS

local function execute(head, f)
	-- The speed field (percent, Q16.16) as a fraction of the rate in [0, 1].
	local speed = f[7] / Q16 / 100
	if speed < 0 then
		speed = 0
	end
	if speed > 1 then
		speed = 1
	end
	local kind = f[2]
	if kind == MOVE_ABS then
		go_to(head.pan, f[1] / Q16, speed)
	else
		run(head.pan, f[1] / Q16, speed)
	end
	kind = f[4]
	if kind == MOVE_ABS then
		go_to(head.tilt, f[3] / Q16, speed)
	else
		run(head.tilt, f[3] / Q16, speed)
	end
	kind = f[6]
	if kind == MOVE_ABS then
		go_to(head.zoom, f[5] / Q16, speed)
	else
		run(head.zoom, f[5] / Q16, speed)
	end
end
Head.execute = execute

local remove = table.remove

function Head:run_due()
	local q = self.queue
	while q[1] and q[1].at <= self.time do
		execute(self, remove(q, 1))
	end
end

-- Queues a move (its fields, with at its time) after the moves due by then.
local function queue(head, event)
	head.still = false
	local q = head.queue
	local n = #q
	local i = n
	while i > 0 and q[i].at > event.at do
		i = i - 1
	end
	if i == n then
		q[n + 1] = event -- after the others, as a move usually comes
	else
		table.insert(q, i + 1, event)
	end
	-- head:run_due(), written out
	while q[1] and q[1].at <= head.time do
		execute(head, remove(q, 1))
	end
end

--- Takes a move that arrives at model time now (ns), its fields as M.fields gives them:
-- executed after the latency, in the order moves came.
function Head:move(now, f)
	queue(self, { f[1], f[2], f[3], f[4], f[5], f[6], f[7], at = now + self.latency })
end

--- Takes a move as the library sends it, arriving at model time at (seconds, taken to
-- whole nanoseconds): its values as M.fields takes them. Gives whether the module sends
-- it (and so whether the model takes it).
function Head:send(at, pan, pan_type, tilt, tilt_type, zoom, zoom_type, speed, limit)
	local now = floor(at * NS_PER_SECOND + 0.5) -- nanoseconds(at)
	local f = fields(now + self.latency, pan, pan_type, tilt, tilt_type, zoom, zoom_type, speed,
		limit)
	if not f then
		return false
	end
	if self.time < now then
		self:advance_to(now)
	end
	queue(self, f)
	return true
end

-- Whether the zoom stands and will stand until a move comes: then a zoom-dependent
-- rate cannot change either.
function Axis:standing()
	if self.velocity ~= 0 then
		return false
	end
	local off = self.target - self.position
	return not self.seeking or (off < 0 and -off or off) <= SNAP or self:cruise_speed() <= 0
end

-- Whether advancing the axis leaves it as it is: it stands, and stays where it is
-- (not seeking, or on its target exactly). Advancing it would plan rest and change nothing.
local function resting(a)
	return a.velocity == 0 and (not a.seeking or (a.position == a.target and not a.braking))
end

--- Brings the head up to model time t (ns): steps that end at t, at the next queued move
-- and, with a zoom-dependent rate while the zoom moves, at each whole millisecond.
local axis_advance, standing = Axis.advance, Axis.standing

function Head:advance_to(t)
	local follow = self.follow
	if self.still then
		-- Nothing moves nor is due until a move comes: the steps below would leave every
		-- axis as it is and take the time to t.
		if self.time < t then
			self.time = t
			if follow then
				self:follow_zoom()
			end
		end
		return
	end
	if self.time >= t then
		-- Every move due by now ran when it came or in the last advance.
		return
	end
	local pan, tilt, zoom = self.pan, self.tilt, self.zoom
	local q = self.queue
	while self.time < t do
		-- self:run_due(), written out
		while q[1] and q[1].at <= self.time do
			execute(self, remove(q, 1))
		end
		local stop = t
		local next_move = q[1]
		if next_move and next_move.at < stop then
			stop = next_move.at
		end
		-- While the zoom stands the rate holds: pan and tilt go on in one step to the
		-- next move (or t), as they would millisecond by millisecond, up to rounding.
		-- resting(zoom), written out
		local zoom_rests = zoom.velocity == 0
			and (not zoom.seeking or (zoom.position == zoom.target and not zoom.braking))
		local stepping = follow and not (zoom_rests or standing(zoom))
		-- The rate's steps are the model time's whole milliseconds: the next one's end.
		local rate_end = stepping and (floor(self.time / RATE_STEP_NS) + 1) * RATE_STEP_NS
		if stepping and rate_end < stop then
			stop = rate_end
		end
		local seconds = (stop - self.time) / NS_PER_SECOND
		local rest = axis_advance(pan, seconds)
		rest = axis_advance(tilt, seconds) and rest
		-- A zoom that stands where it is stays so: its advance is left out.
		rest = (zoom_rests or axis_advance(zoom, seconds)) and rest
		self.time = stop
		if stepping and stop == rate_end then
			self:follow_zoom()
		elseif follow and not stepping then
			if zoom.position ~= self.scale_at then
				self:follow_zoom()
			end
		end
		if rest and follow then
			-- At rest nothing changes until the next move: straight on to it, or to t.
			local until_t = next_move and min(next_move.at, t) or t
			if until_t > self.time then
				self.time = until_t
				self:follow_zoom()
			end
		end
	end
	while q[1] and q[1].at <= self.time do
		execute(self, remove(q, 1))
	end
	-- A reading's agree leaves a resting axis resting: only a move ends this.
	self.still = q[1] == nil and resting(pan) and resting(tilt) and resting(zoom)
end

local agree = Axis.agree

--- Brings the model up to model time at (seconds, taken to whole nanoseconds) and each
-- axis to agree with a reading of where it was at some moment of the last age seconds:
-- pan and tilt (to within angle_quantum) and the zoom factor (its spaced zoom to within
-- zoom_quantum).
function Head:anchor(at, pan, tilt, zoom, age, angle_quantum, zoom_quantum)
	local t = floor(at * NS_PER_SECOND + 0.5) -- nanoseconds(at)
	local p, ti, z = self.pan, self.tilt, self.zoom
	if not self.still then
		self:advance_to(t)
	elseif self.time < t then
		-- advance_to(t) of a head that stands, written out: a reading comes every tick.
		self.time = t
		if self.follow then
			if z.position ~= self.scale_at then
				self:follow_zoom()
			end
		end
	end
	-- M.spacedZoom(zoom, self.limit), written out
	local limit, s = self.limit, 0
	if limit > 1 and zoom > 1 then
		s = (1 - 1 / zoom) * limit / (limit - 1)
		if s > 1 then
			s = 1
		end
	end
	-- An axis that stands agrees with a reading within the quantum of where it is: then
	-- agree would change nothing, and is left out.
	local here = p.position
	if p.velocity ~= 0 or pan < here - angle_quantum or pan > here + angle_quantum then
		agree(p, pan, age, angle_quantum)
	end
	here = ti.position
	if ti.velocity ~= 0 or tilt < here - angle_quantum or tilt > here + angle_quantum then
		agree(ti, tilt, age, angle_quantum)
	end
	here = z.position
	if z.velocity ~= 0 or s < here - zoom_quantum or s > here + zoom_quantum then
		agree(z, s, age, zoom_quantum)
	end
end

--- Where the model is: pan, tilt (fractions of 180 degrees) and the zoom factor.
function Head:position()
	return self.pan.position, self.tilt.position, M.zoomFactor(self.zoom.position, self.limit)
end

return M
