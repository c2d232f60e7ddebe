-- vantrel/ptz.lua - stop, relative moves, zoom limits, settling and checked queries for PTZ scripts
--
-- Pure Lua 5.4 on top of the vantrel module's "moveType" and its six
-- functions. The functions are looked up when they are called (globals by
-- default, or a table given to setup), so the library runs in any host that
-- offers them. Pan and tilt are in the unit of getPosition: fractions of 180
-- degrees. Failures of the camera come back as nil plus a message; misuse (an
-- argument of the wrong kind) raises an error in Lua's own form.

local M = {}

M._VERSION = "vantrel.ptz 1.0"

local math_type, floor, huge = math.type, math.floor, math.huge
local fmt = string.format

-- What the module's number-valued functions give back when they fail.
local FAILURE = -1.0

local INT32_MIN, INT32_MAX = -2147483648, 2147483647

local DEFAULTS = {
	pan = { -1.0, 1.0 }, -- -180 to +180 degrees
	tilt = { -0.5, 0.5 }, -- -90 to +90 degrees
	upscale = true, -- zoomTo may go up to getMaxZoomFactorWithUpscaling
	poll = 0.05, -- seconds between two position reads in waitSettled
	speed = 1.0, -- speed used when a call gives none, before clamping
	tolerance = 0.002, -- waitSettled: about 0.36 degrees
	stableMs = 300,
	timeoutMs = 10000,
}

local config

-- Argument checks --------------------------------------------------------

local function typename(v)
	local t = type(v)
	if t == "number" and math_type(v) == "float" then
		if v ~= v then
			return "nan"
		elseif v == huge or v == -huge then
			return "inf"
		end
	end
	return t
end

-- A host may leave out the debug library; errors then carry a rougher position.
local getinfo = type(debug) == "table" and debug.getinfo or nil
local SOURCE = getinfo and getinfo(1, "S").source

-- Raises at the first frame outside this file: the script that called the library.
local function raise(msg)
	if not getinfo then
		error(msg, 3)
	end
	local level = 2
	while true do
		local info = getinfo(level, "S")
		if not info or info.source ~= SOURCE then
			break
		end
		level = level + 1
	end
	error(msg, level)
end

local function argerror(fname, n, msg)
	raise(fmt("bad argument #%d to '%s' (%s)", n, fname, msg))
end

local function finite(v)
	return type(v) == "number" and v == v and v ~= huge and v ~= -huge
end

local function check_view(fname, view)
	if type(view) ~= "number" then
		argerror(fname, 1, "number expected, got " .. typename(view))
	end
	if math_type(view) ~= "integer" and (not finite(view) or floor(view) ~= view) then
		argerror(fname, 1, "number has no integer representation")
	end
	if view < INT32_MIN or view > INT32_MAX then
		argerror(fname, 1, "view area number out of range")
	end
	return view
end

local function check_number(fname, n, v)
	if not finite(v) then
		argerror(fname, n, "number expected, got " .. typename(v))
	end
	return v
end

local function check_optnumber(fname, n, v)
	if v == nil then
		return nil
	end
	return check_number(fname, n, v)
end

local function check_opts(fname, n, v)
	if v ~= nil and type(v) ~= "table" then
		argerror(fname, n, "table expected, got " .. typename(v))
	end
	return v or {}
end

local function clamp(v, lo, hi)
	if v < lo then
		return lo
	elseif v > hi then
		return hi
	end
	return v
end

-- Where the module's functions and the clock come from ----------------------

local function api_source()
	if config.api then
		return config.api, "the table given to setup"
	end
	return _G, "the globals"
end

local function fn(name)
	local source, where = api_source()
	local f = source[name]
	if type(f) ~= "function" then
		raise(fmt("vantrel.ptz: no function '%s' in %s (is the vantrel module loaded?)",
			name, where))
	end
	return f
end

local function move_types()
	local source, where = api_source()
	local t = source.moveType
	if type(t) ~= "table" or t.ABS == nil or t.CONT == nil then
		raise(fmt("vantrel.ptz: no 'moveType' with ABS and CONT in %s", where))
	end
	return t
end

local function host_clock(name)
	local host = rawget(_G, "vantrel")
	if type(host) == "table" and type(host[name]) == "function" then
		return host[name]
	end
	return nil
end

local function clock_fn(name)
	local f = config[name] or host_clock(name)
	if not f then
		raise(fmt("vantrel.ptz: no %s function: this host offers no vantrel.%s, "
			.. "give one with ptz.setup{ %s = ... }", name, name, name))
	end
	return f
end

-- Checked queries: failure values become nil, message ----------------------

local function number_query(name, view, what)
	local v = fn(name)(view)
	if type(v) ~= "number" or v == FAILURE then
		return nil, fmt("%s of view area %d unknown (%s failed)", what, view, name)
	end
	return v
end

--- Width in pixels of the stream currently delivered for the view area.
function M.getViewAreaWidth(view)
	check_view("getViewAreaWidth", view)
	return number_query("getViewAreaWidth", view, "stream width")
end

--- Highest proportional speed allowed for the view area, as a fraction.
function M.getMaxSpeed(view)
	check_view("getMaxSpeed", view)
	return number_query("getMaxSpeed", view, "maximum speed")
end

--- Largest zoom factor, the image cropped down to its minimum width.
function M.getMaxZoomFactorWithUpscaling(view)
	check_view("getMaxZoomFactorWithUpscaling", view)
	return number_query("getMaxZoomFactorWithUpscaling", view, "zoom limit")
end

--- Largest zoom factor at which the stream is not upscaled.
function M.getMaxZoomFactorWithoutUpscaling(view)
	check_view("getMaxZoomFactorWithoutUpscaling", view)
	return number_query("getMaxZoomFactorWithoutUpscaling", view,
		"zoom limit without upscaling")
end

local function read_position(view)
	local p = fn("getPosition")(view)
	if type(p) ~= "table" then
		return nil, fmt("position of view area %d unknown (getPosition failed)", view)
	end
	local pan, tilt, zoom = p[1], p[2], p[3]
	if type(pan) ~= "number" or type(tilt) ~= "number" or type(zoom) ~= "number" then
		return nil, fmt("position of view area %d unknown (getPosition failed)", view)
	end
	return pan, tilt, zoom
end

--- Where the view area points: pan, tilt (fractions of 180 degrees) and zoom factor.
function M.position(view)
	check_view("position", view)
	return read_position(view)
end

-- Limits -----------------------------------------------------------------

local function range_of(view)
	local r = config.ranges[view]
	return (r and r.pan) or config.pan, (r and r.tilt) or config.tilt
end

-- The speed to send: the wanted one (default config.speed) within [0, getMaxSpeed].
local function speed_for(view, wanted)
	local max, err = number_query("getMaxSpeed", view, "maximum speed")
	if not max then
		return nil, err
	end
	if max <= 0 then
		return nil, fmt("maximum speed of view area %d is %g: the camera allows no motion",
			view, max)
	end
	if wanted == nil then
		wanted = config.speed
	end
	return clamp(wanted, 0.0, max)
end

-- Zoom factors a move may ask for: [1, getMaxZoomFactorWithUpscaling], and no
-- further than getMaxZoomFactorWithoutUpscaling unless upscaling is allowed.
local function zoom_bounds(view, upscale)
	local hi, err = number_query("getMaxZoomFactorWithUpscaling", view, "zoom limit")
	if not hi then
		return nil, err
	end
	if hi <= 1.0 then
		-- The module cannot map any zoom factor when the limit is 1 or less.
		return nil, fmt("view area %d cannot zoom (zoom limit %g)", view, hi)
	end
	if not upscale then
		local plain
		plain, err = number_query("getMaxZoomFactorWithoutUpscaling", view,
			"zoom limit without upscaling")
		if not plain then
			return nil, err
		end
		hi = clamp(plain, 1.0, hi)
	end
	return 1.0, hi
end

local function upscale_option(opts)
	if opts.upscale == nil then
		return config.upscale
	end
	return opts.upscale and true or false
end

--- The zoom factors zoomTo would allow: 1 and the upper bound (nil, message on failure).
function M.zoomRange(view, opts)
	check_view("zoomRange", view)
	opts = check_opts("zoomRange", 2, opts)
	return zoom_bounds(view, upscale_option(opts))
end

--- The pan and tilt range configured for the view area: panMin, panMax, tiltMin, tiltMax.
function M.range(view)
	check_view("range", view)
	local pan, tilt = range_of(view)
	return pan[1], pan[2], tilt[1], tilt[2]
end

-- Moves ------------------------------------------------------------------

--- Stops a continuous move: a CONT move with zero pan, tilt and zoom.
function M.stop(view)
	check_view("stop", view)
	local t = move_types()
	-- Nothing else is asked for first, so a stop does not depend on any query.
	fn("move")(view, 0.0, t.CONT, 0.0, t.CONT, 0.0, t.CONT, 0.0)
	return true
end

-- ABS pan and tilt within the configured range; zoom ABS when a factor is given, else held.
local function move_abs(view, pan, tilt, speed, zoom, upscale)
	local t = move_types()
	local ztype, zvalue = t.CONT, 0.0
	if zoom ~= nil then
		local lo, hi = zoom_bounds(view, upscale)
		if not lo then
			return nil, hi
		end
		ztype, zvalue = t.ABS, clamp(zoom, lo, hi)
	end
	local s, err = speed_for(view, speed)
	if not s then
		return nil, err
	end
	local prange, trange = range_of(view)
	pan = clamp(pan, prange[1], prange[2])
	tilt = clamp(tilt, trange[1], trange[2])
	-- Zoom as CONT 0 holds it where it is, without a round trip through the zoom mapping.
	fn("move")(view, pan, t.ABS, tilt, t.ABS, zvalue, ztype, s)
	if zoom ~= nil then
		return pan, tilt, zvalue
	end
	return pan, tilt
end

--- Absolute pan and tilt, clamped to the configured range, and optionally an absolute zoom.
-- Gives the pan and tilt sent (and the zoom factor, when one was given).
function M.moveTo(view, pan, tilt, speed, zoom, opts)
	check_view("moveTo", view)
	check_number("moveTo", 2, pan)
	check_number("moveTo", 3, tilt)
	check_optnumber("moveTo", 4, speed)
	check_optnumber("moveTo", 5, zoom)
	opts = check_opts("moveTo", 6, opts)
	return move_abs(view, pan, tilt, speed, zoom, upscale_option(opts))
end

--- Pan and tilt relative to getPosition, clamped to the configured range, sent as ABS.
function M.moveBy(view, dpan, dtilt, speed)
	check_view("moveBy", view)
	check_number("moveBy", 2, dpan)
	check_number("moveBy", 3, dtilt)
	check_optnumber("moveBy", 4, speed)
	local pan, tilt = read_position(view)
	if not pan then
		return nil, tilt
	end
	return move_abs(view, pan + dpan, tilt + dtilt, speed, nil)
end

--- Absolute zoom factor, clamped to the allowed zoom range. Gives the factor sent.
function M.zoomTo(view, factor, speed, opts)
	check_view("zoomTo", view)
	check_number("zoomTo", 2, factor)
	check_optnumber("zoomTo", 3, speed)
	opts = check_opts("zoomTo", 4, opts)
	local lo, hi = zoom_bounds(view, upscale_option(opts))
	if not lo then
		return nil, hi
	end
	local s, err = speed_for(view, speed)
	if not s then
		return nil, err
	end
	local z = clamp(factor, lo, hi)
	local t = move_types()
	-- Pan and tilt as CONT 0: they stay where they are.
	fn("move")(view, 0.0, t.CONT, 0.0, t.CONT, z, t.ABS, s)
	return z
end

--- Continuous pan, tilt and zoom: each a fraction of its axis' top rate in [-1, 1].
function M.continuous(view, vpan, vtilt, vzoom, speed)
	check_view("continuous", view)
	check_number("continuous", 2, vpan)
	check_number("continuous", 3, vtilt)
	vzoom = check_optnumber("continuous", 4, vzoom) or 0.0
	check_optnumber("continuous", 5, speed)
	local s, err = speed_for(view, speed)
	if not s then
		return nil, err
	end
	local t = move_types()
	fn("move")(view, clamp(vpan, -1.0, 1.0), t.CONT, clamp(vtilt, -1.0, 1.0), t.CONT,
		clamp(vzoom, -1.0, 1.0), t.CONT, s)
	return true
end

--- Continuous pan and tilt with an absolute zoom factor (nil holds the zoom), in one move.
function M.steer(view, vpan, vtilt, zoom, speed, opts)
	check_view("steer", view)
	check_number("steer", 2, vpan)
	check_number("steer", 3, vtilt)
	check_optnumber("steer", 4, zoom)
	check_optnumber("steer", 5, speed)
	opts = check_opts("steer", 6, opts)
	local t = move_types()
	local ztype, zvalue = t.CONT, 0.0
	if zoom ~= nil then
		local lo, hi = zoom_bounds(view, upscale_option(opts))
		if not lo then
			return nil, hi
		end
		ztype, zvalue = t.ABS, clamp(zoom, lo, hi)
	end
	local s, err = speed_for(view, speed)
	if not s then
		return nil, err
	end
	fn("move")(view, clamp(vpan, -1.0, 1.0), t.CONT, clamp(vtilt, -1.0, 1.0), t.CONT, zvalue,
		ztype, s)
	return zoom ~= nil and zvalue or true
end

-- Time and settling -------------------------------------------------------

--- Sleeps with the configured (or the host's) sleep function.
function M.sleep(seconds)
	check_number("sleep", 1, seconds)
	clock_fn("sleep")(seconds)
end

--- Seconds from the configured (or the host's) monotonic clock.
function M.now()
	return clock_fn("now")()
end

local function tolerances(fname, tol)
	if tol == nil then
		tol = config.tolerance
	end
	if type(tol) == "number" then
		if not finite(tol) or tol < 0 then
			argerror(fname, 2, "tolerance must be a finite number >= 0")
		end
		return tol, tol, tol
	elseif type(tol) == "table" then
		local function axis(v)
			v = v == nil and config.tolerance or v
			if not finite(v) or v < 0 then
				argerror(fname, 2, "tolerance must be a finite number >= 0")
			end
			return v
		end
		return axis(tol.pan), axis(tol.tilt), axis(tol.zoom)
	end
	argerror(fname, 2, "number or table expected, got " .. typename(tol))
end

local function check_ms(fname, n, v, default)
	if v == nil then
		return default
	end
	if not finite(v) or v < 0 then
		argerror(fname, n, "milliseconds must be a finite number >= 0")
	end
	return v
end

--- Polls getPosition until it stays within tolerance for stableMs; gives up after timeoutMs.
-- Gives true and the settled pan, tilt and zoom, or nil and a reason.
function M.waitSettled(view, tolerance, stableMs, timeoutMs)
	check_view("waitSettled", view)
	local tp, tt, tz = tolerances("waitSettled", tolerance)
	local stable = check_ms("waitSettled", 3, stableMs, config.stableMs) / 1000.0
	local timeout = check_ms("waitSettled", 4, timeoutMs, config.timeoutMs) / 1000.0
	local sleep, now = clock_fn("sleep"), clock_fn("now")

	local start = now()
	local rp, rt, rz = read_position(view)
	if not rp then
		return nil, rt
	end
	local since = start
	while true do
		sleep(config.poll)
		local p, t, z = read_position(view)
		if not p then
			return nil, t
		end
		local at = now()
		if math.abs(p - rp) > tp or math.abs(t - rt) > tt or math.abs(z - rz) > tz then
			-- Still moving: measure stillness from here.
			rp, rt, rz, since = p, t, z, at
		elseif at - since >= stable then
			return true, p, t, z
		end
		if at - start >= timeout then
			return nil, fmt("view area %d did not settle within %d ms", view,
				floor(timeout * 1000 + 0.5))
		end
	end
end

-- Configuration -----------------------------------------------------------

local function check_range(fname, name, r)
	if type(r) ~= "table" or not finite(r[1]) or not finite(r[2]) or r[1] > r[2] then
		raise(fmt("bad %s to '%s' ({min, max} with min <= max expected)", name, fname))
	end
	return { r[1], r[2] }
end

local function check_callable(name, f)
	if f ~= nil and type(f) ~= "function" then
		raise(fmt("bad field '%s' to 'setup' (function expected, got %s)", name, typename(f)))
	end
	return f
end

local function fresh_config()
	return {
		api = nil,
		sleep = nil,
		now = nil,
		pan = { DEFAULTS.pan[1], DEFAULTS.pan[2] },
		tilt = { DEFAULTS.tilt[1], DEFAULTS.tilt[2] },
		ranges = {},
		upscale = DEFAULTS.upscale,
		poll = DEFAULTS.poll,
		speed = DEFAULTS.speed,
		tolerance = DEFAULTS.tolerance,
		stableMs = DEFAULTS.stableMs,
		timeoutMs = DEFAULTS.timeoutMs,
	}
end

--- Replaces the whole configuration; fields left out take their defaults.
function M.setup(opts)
	opts = check_opts("setup", 1, opts)
	local c = fresh_config()
	if opts.api ~= nil and type(opts.api) ~= "table" then
		raise("bad field 'api' to 'setup' (table expected, got " .. typename(opts.api) .. ")")
	end
	c.api = opts.api
	c.sleep = check_callable("sleep", opts.sleep)
	c.now = check_callable("now", opts.now)
	if opts.pan ~= nil then
		c.pan = check_range("setup", "field 'pan'", opts.pan)
	end
	if opts.tilt ~= nil then
		c.tilt = check_range("setup", "field 'tilt'", opts.tilt)
	end
	if opts.ranges ~= nil then
		if type(opts.ranges) ~= "table" then
			raise("bad field 'ranges' to 'setup' (table expected)")
		end
		for view, r in pairs(opts.ranges) do
			if math_type(view) ~= "integer" or type(r) ~= "table" then
				raise("bad field 'ranges' to 'setup' ({[view] = {pan = ..., tilt = ...}} expected)")
			end
			c.ranges[view] = {
				pan = r.pan ~= nil and check_range("setup", "field 'ranges.pan'", r.pan) or nil,
				tilt = r.tilt ~= nil and check_range("setup", "field 'ranges.tilt'", r.tilt) or nil,
			}
		end
	end
	if opts.upscale ~= nil then
		c.upscale = opts.upscale and true or false
	end
	for _, key in ipairs({ "poll", "speed", "tolerance", "stableMs", "timeoutMs" }) do
		local v = opts[key]
		if v ~= nil then
			if not finite(v) or v < 0 then
				raise(fmt("bad field '%s' to 'setup' (finite number >= 0 expected, got %s)",
					key, typename(v)))
			end
			c[key] = v
		end
	end
	config = c
	return M
end

--- Sets the pan and tilt range of one view area (nil for an axis: the default range).
function M.setRange(view, pan, tilt)
	check_view("setRange", view)
	local r = {}
	if pan ~= nil then
		r.pan = check_range("setRange", "argument #2", pan)
	end
	if tilt ~= nil then
		r.tilt = check_range("setRange", "argument #3", tilt)
	end
	config.ranges[view] = r
end

config = fresh_config()

return M
