-- fake_camera.lua - a stand-in for the vantrel module's Lua functions, with its own clock
--
-- Gives a table shaped like what the module registers (moveType and the six
-- functions), checking arguments as the host does, recording every call, and
-- moving each view area's head as time advances through its sleep function:
-- ABS axes go to their target at speed x rate, CONT axes move at
-- value x speed x rate until the next move. With quantise_zoom set for a view
-- area, getPosition reads the zoom back as the camera publishes it and the
-- module turns it into a factor: in 9999 steps, rounded in Q16.16 (a zoom of
-- 3 reads 2.9996). Plain Lua 5.1 to 5.4 and LuaJIT.

local Fake = {}
Fake.__index = Fake

local MOVE_TYPES = { ABS = 1, CONT = 3 }
local STEP = 0.001 -- seconds of simulated time per integration step

local function new_view()
	return {
		pan = 0.0,
		tilt = 0.0,
		zoom = 1.0,
		-- What the module would answer; -1.0 and {} are its failure values.
		width = 640.0,
		max_speed = 1.0,
		zoom_up = 6.0,
		zoom_plain = 3.0,
		position_fails = false,
		quantise_zoom = false,
		-- Head model, fractions of 180 degrees (zoom factor) per second.
		pan_rate = 0.5,
		tilt_rate = 0.5,
		zoom_rate = 2.0,
		axes = {},
	}
end

function Fake.new()
	local self = setmetatable({ t = 0.0, calls = {}, views = { [1] = new_view() } }, Fake)
	self.api = self:make_api()
	self.sleep = function(seconds) self:advance(seconds) end
	self.now = function() return self.t end
	return self
end

function Fake:view(n)
	if not self.views[n] then
		self.views[n] = new_view()
	end
	return self.views[n]
end

-- The host's checks: a wrong argument is a Lua error, as vantrel-host raises it.
local function check_args(name, types, ...)
	local n = select("#", ...)
	if n ~= #types then
		error(string.format("wrong number of arguments to '%s' (%d expected, got %d)", name,
			#types, n), 3)
	end
	for i, want in ipairs(types) do
		local v = select(i, ...)
		local ok
		if want == "int" then
			ok = type(v) == "number" and v == math.floor(v)
		elseif want == "double" then
			ok = type(v) == "number"
		else
			ok = v == MOVE_TYPES.ABS or v == MOVE_TYPES.CONT
		end
		if not ok then
			error(string.format("bad argument #%d to '%s' (%s expected, got %s)", i, name, want,
				type(v)), 3)
		end
	end
end

function Fake:record(name, ...)
	self.calls[#self.calls + 1] = { name = name, t = self.t, args = { n = select("#", ...), ... } }
end

-- The module's rounded Q16.16 division, on values small enough for doubles to be exact.
local function fixed_div(a, b)
	local h = math.floor(math.abs(b) / 2)
	if a < 0 then
		h = -h
	end
	local q = (a * 65536 + h) / b
	return q < 0 and math.ceil(q) or math.floor(q)
end

-- A zoom factor as getPosition gives it back: the published step (1 to 9999)
-- of the spaced zoom, turned into a factor as the module does.
local function read_back_zoom(zoom, limit)
	local s = (1 - 1 / zoom) * limit / (limit - 1)
	local step = math.max(1, math.min(9999, 1 + math.floor(s * 9998 + 0.5)))
	local L = math.floor(limit * 65536 + 0.5)
	local spaced = fixed_div((step - 1) * 65536, 9998 * 65536)
	local d = 65536 - spaced + fixed_div(spaced, L)
	return fixed_div(65536, d) / 65536
end

function Fake:make_api()
	local api = { moveType = { ABS = MOVE_TYPES.ABS, CONT = MOVE_TYPES.CONT } }
	local function query(name, field)
		api[name] = function(...)
			check_args(name, { "int" }, ...)
			self:record(name, ...)
			return self:view((...))[field]
		end
	end
	query("getViewAreaWidth", "width")
	query("getMaxSpeed", "max_speed")
	query("getMaxZoomFactorWithUpscaling", "zoom_up")
	query("getMaxZoomFactorWithoutUpscaling", "zoom_plain")
	api.getPosition = function(...)
		check_args("getPosition", { "int" }, ...)
		self:record("getPosition", ...)
		local v = self:view((...))
		if v.position_fails then
			return {}
		end
		if v.quantise_zoom then
			return { v.pan, v.tilt, read_back_zoom(v.zoom, v.zoom_up) }
		end
		return { v.pan, v.tilt, v.zoom }
	end
	api.move = function(...)
		check_args("move", { "int", "double", "mt", "double", "mt", "double", "mt", "double" }, ...)
		self:record("move", ...)
		local view, pan, pt, tilt, tt, zoom, zt, speed = ...
		local v = self:view(view)
		v.axes.pan = { type = pt, value = pan, speed = speed }
		v.axes.tilt = { type = tt, value = tilt, speed = speed }
		v.axes.zoom = { type = zt, value = zoom, speed = speed }
	end
	return api
end

local function step_axis(cur, axis, rate, dt)
	if not axis then
		return cur
	end
	local v = rate * axis.speed * dt
	if axis.type == MOVE_TYPES.CONT then
		return cur + axis.value * v
	end
	local d = axis.value - cur
	if math.abs(d) <= v then
		return axis.value
	end
	return cur + (d > 0 and v or -v)
end

function Fake:advance(seconds)
	local left = seconds
	while left > 1e-12 do
		local dt = math.min(STEP, left)
		for _, v in pairs(self.views) do
			v.pan = step_axis(v.pan, v.axes.pan, v.pan_rate, dt)
			v.tilt = step_axis(v.tilt, v.axes.tilt, v.tilt_rate, dt)
			v.zoom = step_axis(v.zoom, v.axes.zoom, v.zoom_rate, dt)
		end
		self.t = self.t + dt
		left = left - dt
	end
end

-- Calls of one function, in order.
function Fake:calls_of(name)
	local out = {}
	for _, c in ipairs(self.calls) do
		if c.name == name then
			out[#out + 1] = c
		end
	end
	return out
end

Fake.moveType = MOVE_TYPES

return Fake
