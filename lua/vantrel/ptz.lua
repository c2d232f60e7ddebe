-- vantrel/ptz.lua - stop, moves that arrive, zoom limits, waiting, guarded runs and checked queries for PTZ scripts
--
-- Plain Lua (5.1 to 5.4 and LuaJIT alike) on top of the vantrel module's
-- "moveType" and its six functions. The functions are looked up when they are
-- called (globals by default, or a table given to setup), so the library runs
-- in any host that offers them. Pan and tilt are in the unit of getPosition:
-- fractions of 180 degrees. Failures of the camera come back as nil plus a
-- message; misuse (an argument of the wrong kind) raises an error in Lua's own
-- form.

local M = {}

M._VERSION = "vantrel.ptz 1.2"
M.VERSION = "0.1.0" -- vantrel's version; configuring checks it against project(VERSION)

local floor, huge = math.floor, math.huge
local fmt = string.format
local unpack = table.unpack or unpack

local function pack(...)
	return { n = select("#", ...), ... }
end

-- What the module's number-valued functions give back when they fail.
local FAILURE = -1.0

local INT32_MIN, INT32_MAX = -2147483648, 2147483647

local DEFAULTS = {
	pan = { -1.0, 1.0 }, -- -180 to +180 degrees
	tilt = { -0.5, 0.5 }, -- -90 to +90 degrees
	upscale = true, -- zoomTo may go up to getMaxZoomFactorWithUpscaling
	poll = 0.05, -- seconds between two position reads while waiting
	speed = 1.0, -- speed used when a call gives none, before clamping
	tolerance = 0.002, -- waitSettled and waitArrived: about 0.36 degrees
	stableMs = 300,
	timeoutMs = 10000,
	limitInterval = 30, -- seconds a view area's limits are kept for moves
}

local config

-- Argument checks --------------------------------------------------------

local function typename(v)
	local t = type(v)
	if t == "number" then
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
-- Lua 5.1 shows a frame left by a tail call as "(tail call)": it is passed over.
local function raise(msg)
	if not getinfo then
		error(msg, 3)
	end
	local level = 2
	while true do
		local info = getinfo(level, "S")
		if not info or (info.source ~= SOURCE and info.what ~= "tail") then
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

local function integral(v)
	return finite(v) and floor(v) == v
end

-- The reason a value is not a view area number, or nil when it is one.
local function not_a_view(view)
	if type(view) ~= "number" then
		return "number expected, got " .. typename(view)
	elseif not integral(view) then
		return "number has no integer representation"
	elseif view < INT32_MIN or view > INT32_MAX then
		return "view area number out of range"
	end
	return nil
end

-- The checks on every call take the common case in one test (v - v is 0 only for a
-- finite v): a tracking loop calls them every tick.
local function check_view(fname, view)
	if type(view) == "number" and view - view == 0 and view % 1 == 0
		and view >= INT32_MIN and view <= INT32_MAX then
		return view
	end
	argerror(fname, 1, not_a_view(view))
end

local function check_number(fname, n, v)
	if type(v) ~= "number" or v - v ~= 0 then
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

-- Refuses the fields of a table that are not in known (a set), naming them all.
local function check_keys(t, known, where)
	local unknown = {}
	for k in pairs(t) do
		if not known[k] then
			unknown[#unknown + 1] = type(k) == "string" and fmt("'%s'", k) or fmt("[%s]", tostring(k))
		end
	end
	if #unknown == 0 then
		return
	end
	local names = {}
	for k in pairs(known) do
		names[#names + 1] = k
	end
	table.sort(unknown)
	table.sort(names)
	raise(fmt("unknown field%s %s %s (known: %s)", #unknown > 1 and "s" or "",
		table.concat(unknown, ", "), where, table.concat(names, ", ")))
end

local function set_of(...)
	local set = {}
	for i = 1, select("#", ...) do
		set[select(i, ...)] = true
	end
	return set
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
	local f = (config.api or _G)[name]
	if type(f) ~= "function" then
		local _, where = api_source()
		raise(fmt("vantrel.ptz: no function '%s' in %s (is the vantrel module loaded?)",
			name, where))
	end
	return f
end

local function move_types()
	local t = (config.api or _G).moveType
	if type(t) ~= "table" or t.ABS == nil or t.CONT == nil then
		local _, where = api_source()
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

-- Views with a profile -----------------------------------------------------
--
-- A view area given a profile (useProfile) has a model of its head
-- (vantrel.head, loaded with the first profile): every move the library sends
-- for it goes to the model too, and every position read anchors the model.

local head_model

-- A move to the module, and to the view's model when it has one.
local function send(view, pan, pan_type, tilt, tilt_type, zoom, zoom_type, speed)
	local p = config.profiles[view]
	-- The head counts its latency from the arrival, which is within the call.
	local at = p and (config.now or clock_fn("now"))() - p.origin -- the model's time
	local move = (config.api or _G).move
	if type(move) ~= "function" then
		move = fn("move") -- raises
	end
	move(view, pan, pan_type, tilt, tilt_type, zoom, zoom_type, speed)
	if not p then
		return
	end
	local abs_type, ABS, CONT = move_types().ABS, head_model.MOVE_ABS, head_model.MOVE_CONT
	p.head:send(at, pan, pan_type == abs_type and ABS or CONT, tilt,
		tilt_type == abs_type and ABS or CONT, zoom, zoom_type == abs_type and ABS or CONT,
		speed, p.limit)
end

-- How far a reading may lie from the model and still agree with it: pan and tilt as
-- float degrees, the zoom in one of 9999 published steps.
local ANGLE_QUANTUM, ZOOM_QUANTUM = 1e-6, 1 / 9998


-- Zoom as read back ---------------------------------------------------------

-- The camera publishes its zoom as one of 9999 steps from wide to narrow, and
-- the module turns that step into a factor in steps of 1/65536. A factor read
-- back after a move to z is off by up to about one published step, z^2 / 9998,
-- plus the module's rounding (a zoom to 3x reads 2.9996, the limit 6x reads
-- 5.9998). This bound covers both with a margin, for every limit the module
-- can compute.
local function zoom_tolerance(factor)
	return factor * factor / 5000 + 1 / 16384
end

--- How far a zoom factor read back may lie from the factor moved to.
function M.zoomTolerance(factor)
	check_number("zoomTolerance", 1, factor)
	return zoom_tolerance(factor)
end

-- Checked queries: failure values become nil, message ----------------------

local function number_query(name, view, what)
	local f = (config.api or _G)[name]
	if type(f) ~= "function" then
		f = fn(name) -- raises
	end
	local v = f(view)
	if type(v) ~= "number" or v == FAILURE then
		return nil, fmt("%s of view area %d unknown (%s failed)", what, view, name)
	end
	return v
end

-- The view area's limits, kept ----------------------------------------------
--
-- A move is clamped to the view area's limits: its maximum speed, its zoom
-- limit with upscaling and the one without, which follows from the stream's
-- width (a bus round trip to the streamer). They change only when the
-- camera's settings or the stream's resolution do, so moves use the answers
-- kept from when they were last asked, and ask again only when one may have
-- changed: once config.limitInterval seconds have passed since the first of
-- them (with no clock to tell, every time), after a move the library could not
-- send, and whenever a script asks for one itself (getMaxSpeed,
-- getMaxZoomFactorWithUpscaling, getMaxZoomFactorWithoutUpscaling, zoomRange).
-- A tracking tick is then one position read and one move.

local function clock_now()
	local now = config.now or host_clock("now")
	return now and now()
end

-- The view's kept limits still within the interval, or nil.
local function kept_limits(view)
	local k = config.limits[view]
	if not k then
		return nil
	end
	local now = config.now or host_clock("now")
	now = now and now()
	if now and now >= k.at and now - k.at < config.limitInterval then
		return k
	end
	config.limits[view] = nil
	return nil
end

-- Asks the module for one limit (key: speed, hi or plain) and keeps a good answer.
local function ask_limit(view, key, name, what)
	local v, err = number_query(name, view, what)
	local k = kept_limits(view)
	if not v then
		if k then
			k[key] = nil
		end
		return nil, err
	end
	if not k and config.limitInterval > 0 then
		local now = clock_now()
		if now then
			k = { at = now }
			config.limits[view] = k
		end
	end
	if k then
		k[key] = v
	end
	return v
end

-- One limit for a move: kept, or asked for. kept: the view's kept limits when the
-- caller looked them up already (false: there are none).
local function limit(view, key, name, what, kept)
	if kept == nil then
		kept = kept_limits(view)
	end
	local v = kept and kept[key]
	if v then
		return v
	end
	return ask_limit(view, key, name, what)
end

--- Width in pixels of the stream currently delivered for the view area.
function M.getViewAreaWidth(view)
	check_view("getViewAreaWidth", view)
	return number_query("getViewAreaWidth", view, "stream width")
end

--- Highest proportional speed allowed for the view area, as a fraction.
function M.getMaxSpeed(view)
	check_view("getMaxSpeed", view)
	return ask_limit(view, "speed", "getMaxSpeed", "maximum speed")
end

-- A zoom limit and the tolerance to compare factors read back against it.
local function with_tolerance(v, err)
	if not v then
		return nil, err
	end
	return v, zoom_tolerance(v)
end

--- Largest zoom factor, the image cropped down to its minimum width, and its tolerance.
function M.getMaxZoomFactorWithUpscaling(view)
	check_view("getMaxZoomFactorWithUpscaling", view)
	return with_tolerance(ask_limit(view, "hi", "getMaxZoomFactorWithUpscaling", "zoom limit"))
end

--- Largest zoom factor at which the stream is not upscaled, and its tolerance.
function M.getMaxZoomFactorWithoutUpscaling(view)
	check_view("getMaxZoomFactorWithoutUpscaling", view)
	return with_tolerance(ask_limit(view, "plain", "getMaxZoomFactorWithoutUpscaling",
		"zoom limit without upscaling"))
end

local function read_position(view)
	local get = (config.api or _G).getPosition
	if type(get) ~= "function" then
		get = fn("getPosition") -- raises
	end
	local p = get(view)
	if type(p) ~= "table" then
		return nil, fmt("position of view area %d unknown (getPosition failed)", view)
	end
	local pan, tilt, zoom = p[1], p[2], p[3]
	if type(pan) ~= "number" or type(tilt) ~= "number" or type(zoom) ~= "number" then
		return nil, fmt("position of view area %d unknown (getPosition failed)", view)
	end
	local profile = config.profiles[view]
	if profile then
		-- A reading shows the head at some moment of the last publishing interval: each
		-- axis of the model is brought to agree with it.
		profile.head:anchor((config.now or clock_fn("now"))() - profile.origin, pan, tilt, zoom,
			profile.interval, ANGLE_QUANTUM, ZOOM_QUANTUM)
	end
	return pan, tilt, zoom
end

--- Where the view area points: pan, tilt (fractions of 180 degrees) and zoom factor.
function M.position(view)
	-- Read every tick of a tracking loop: the view is checked in one test.
	if not (type(view) == "number" and view - view == 0 and view % 1 == 0
		and view >= INT32_MIN and view <= INT32_MAX) then
		check_view("position", view)
	end
	return read_position(view)
end

-- Limits -----------------------------------------------------------------

local function range_of(view)
	local r = config.ranges[view]
	return (r and r.pan) or config.pan, (r and r.tilt) or config.tilt
end

-- Speeds below this reach the camera as 0: the module sends speeds in steps of 1/65536.
local LEAST_SPEED = 0.5 / 65536

-- The speed of a move to a position: one that reaches the camera as 0 would never arrive.
local function arriving_speed(view, wanted)
	if wanted == nil then
		wanted = config.speed
	end
	if wanted < LEAST_SPEED then
		return nil, fmt("speed %g cannot take view area %d anywhere (the camera would get 0)",
			wanted, view)
	end
	return wanted
end

-- The speed to send: the wanted one (default config.speed) within [0, getMaxSpeed].
local function speed_for(view, wanted, kept)
	local max, err = limit(view, "speed", "getMaxSpeed", "maximum speed", kept)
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
-- fresh: ask for the limits rather than use the kept ones; kept as for limit().
local function zoom_bounds(view, upscale, fresh, kept)
	local get = fresh and ask_limit or limit
	local hi, err = get(view, "hi", "getMaxZoomFactorWithUpscaling", "zoom limit", kept)
	if not hi then
		return nil, err
	end
	if hi <= 1.0 then
		-- The module cannot map any zoom factor when the limit is 1 or less.
		return nil, fmt("view area %d cannot zoom (zoom limit %g)", view, hi)
	end
	if not upscale then
		local plain
		plain, err = get(view, "plain", "getMaxZoomFactorWithoutUpscaling",
			"zoom limit without upscaling", kept)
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

--- The zoom factors zoomTo would allow: 1 and the upper bound, and the tolerance at that bound.
function M.zoomRange(view, opts)
	check_view("zoomRange", view)
	opts = check_opts("zoomRange", 2, opts)
	local lo, hi = zoom_bounds(view, upscale_option(opts), true)
	if not lo then
		return nil, hi
	end
	return lo, hi, zoom_tolerance(hi)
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
	send(view, 0.0, t.CONT, 0.0, t.CONT, 0.0, t.CONT, 0.0)
	return true
end

-- ABS pan and tilt within the configured range; zoom ABS when a factor is given, else held.
local function move_abs(view, pan, tilt, speed, zoom, upscale)
	local wanted, err = arriving_speed(view, speed)
	if not wanted then
		return nil, err
	end
	local t = move_types()
	local ztype, zvalue = t.CONT, 0.0
	if zoom ~= nil then
		local lo, hi = zoom_bounds(view, upscale)
		if not lo then
			return nil, hi
		end
		ztype, zvalue = t.ABS, clamp(zoom, lo, hi)
	end
	local s
	s, err = speed_for(view, wanted)
	if not s then
		return nil, err
	end
	local prange, trange = range_of(view)
	pan = clamp(pan, prange[1], prange[2])
	tilt = clamp(tilt, trange[1], trange[2])
	-- Zoom as CONT 0 holds it where it is, without a round trip through the zoom mapping.
	send(view, pan, t.ABS, tilt, t.ABS, zvalue, ztype, s)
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
	local ok, err = arriving_speed(view, speed)
	if not ok then
		return nil, err
	end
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
	local wanted, err = arriving_speed(view, speed)
	if not wanted then
		return nil, err
	end
	local lo, hi = zoom_bounds(view, upscale_option(opts))
	if not lo then
		return nil, hi
	end
	local s
	s, err = speed_for(view, wanted)
	if not s then
		return nil, err
	end
	local z = clamp(factor, lo, hi)
	local t = move_types()
	-- Pan and tilt as CONT 0: they stay where they are.
	send(view, 0.0, t.CONT, 0.0, t.CONT, z, t.ABS, s)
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
	send(view, clamp(vpan, -1.0, 1.0), t.CONT, clamp(vtilt, -1.0, 1.0), t.CONT,
		clamp(vzoom, -1.0, 1.0), t.CONT, s)
	return true
end

--- Continuous pan and tilt with an absolute zoom factor (nil holds the zoom), in one move.
function M.steer(view, vpan, vtilt, zoom, speed, opts)
	-- A tracking loop steers every tick: the arguments are checked in one test, and
	-- one by one (for the message) only when that fails.
	if not (type(view) == "number" and view - view == 0 and view % 1 == 0
		and view >= INT32_MIN and view <= INT32_MAX
		and type(vpan) == "number" and vpan - vpan == 0
		and type(vtilt) == "number" and vtilt - vtilt == 0
		and (zoom == nil or type(zoom) == "number" and zoom - zoom == 0)
		and (speed == nil or type(speed) == "number" and speed - speed == 0)
		and (opts == nil or type(opts) == "table")) then
		check_view("steer", view)
		check_number("steer", 2, vpan)
		check_number("steer", 3, vtilt)
		check_optnumber("steer", 4, zoom)
		check_optnumber("steer", 5, speed)
		check_opts("steer", 6, opts)
	end
	local t = (config.api or _G).moveType
	if type(t) ~= "table" or t.ABS == nil or t.CONT == nil then
		t = move_types() -- raises
	end
	-- The limits are looked up once for the move; with them kept, the move is
	-- clamped here, else by zoom_bounds and speed_for, which ask for them.
	local kept = kept_limits(view) or false
	local wanted = speed
	if wanted == nil then
		wanted = config.speed
	end
	local ztype, zvalue = t.CONT, 0.0
	if zoom ~= nil then
		-- The zoom goes to a position, so it needs a speed that gets there.
		if wanted < LEAST_SPEED then
			return arriving_speed(view, speed)
		end
		local upscale = opts and opts.upscale
		if upscale == nil then
			upscale = config.upscale
		end
		local hi, plain = kept and kept.hi, kept and kept.plain
		if hi and hi > 1.0 and (upscale or plain) then
			if not upscale then
				hi = plain < 1.0 and 1.0 or (plain > hi and hi or plain)
			end
		else
			local lo
			lo, hi = zoom_bounds(view, upscale, false, kept)
			if not lo then
				return nil, hi
			end
		end
		ztype, zvalue = t.ABS, zoom < 1.0 and 1.0 or (zoom > hi and hi or zoom)
	end
	local s, max = wanted, kept and kept.speed
	if max and max > 0 then
		s = s < 0.0 and 0.0 or (s > max and max or s)
	else
		local err
		s, err = speed_for(view, speed, kept)
		if not s then
			-- Refused: the next move asks for the limits again.
			config.limits[view] = nil
			return nil, err
		end
	end
	vpan = vpan < -1.0 and -1.0 or (vpan > 1.0 and 1.0 or vpan)
	vtilt = vtilt < -1.0 and -1.0 or (vtilt > 1.0 and 1.0 or vtilt)
	local move = (config.api or _G).move
	if config.profiles[view] or type(move) ~= "function" then
		send(view, vpan, t.CONT, vtilt, t.CONT, zvalue, ztype, s)
	else
		move(view, vpan, t.CONT, vtilt, t.CONT, zvalue, ztype, s) -- as send() without a profile
	end
	return zoom ~= nil and zvalue or true
end

-- Time and waiting -------------------------------------------------------

--- Sleeps with the configured (or the host's) sleep function.
function M.sleep(seconds)
	check_number("sleep", 1, seconds)
	clock_fn("sleep")(seconds)
end

--- Seconds from the configured (or the host's) monotonic clock.
function M.now()
	return clock_fn("now")()
end

local AXES = set_of("pan", "tilt", "zoom")

local function check_tolerance(v, what)
	if not finite(v) or v < 0 then
		raise(fmt("bad %s (tolerance must be a finite number >= 0, got %s)", what, typename(v)))
	end
	return v
end

-- One tolerance per axis from a number or a {pan, tilt, zoom} table; axes a
-- table leaves out take theirs from base. what names the value in errors.
local function tolerance_table(tol, base, what)
	if type(tol) == "number" then
		check_tolerance(tol, what)
		return { pan = tol, tilt = tol, zoom = tol }
	elseif type(tol) == "table" then
		check_keys(tol, AXES, "in " .. what)
		local out = {}
		for axis in pairs(AXES) do
			if tol[axis] == nil then
				out[axis] = base[axis]
			else
				out[axis] = check_tolerance(tol[axis], what)
			end
		end
		return out
	end
	raise(fmt("bad %s (number or table expected, got %s)", what, typename(tol)))
end

local function tolerances(fname, n, tol)
	if tol == nil then
		return config.tolerance
	end
	return tolerance_table(tol, config.tolerance, fmt("argument #%d to '%s'", n, fname))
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

local function ms_text(seconds)
	return fmt("%d ms", floor(seconds * 1000 + 0.5))
end

--- Polls getPosition until it stays within tolerance for stableMs; gives up after timeoutMs.
-- Gives true and the settled pan, tilt and zoom, or nil and a reason.
function M.waitSettled(view, tolerance, stableMs, timeoutMs)
	check_view("waitSettled", view)
	local tol = tolerances("waitSettled", 2, tolerance)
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
		if math.abs(p - rp) > tol.pan or math.abs(t - rt) > tol.tilt
			or math.abs(z - rz) > tol.zoom then
			-- Still moving: measure stillness from here.
			rp, rt, rz, since = p, t, z, at
		elseif at - since >= stable then
			return true, p, t, z
		end
		if at - start >= timeout then
			return nil, fmt("view area %d did not settle within %s", view, ms_text(timeout))
		end
	end
end

local ARRIVED_OPTIONS = set_of("tolerance", "timeoutMs")

-- What is left of the way to the target, for the axes outside their tolerance.
local function distance_left(target, got, tol)
	local parts = {}
	for _, axis in ipairs({ "pan", "tilt", "zoom" }) do
		local want = target[axis]
		if want ~= nil and math.abs(got[axis] - want) > tol[axis] then
			local d = want - got[axis]
			if axis == "zoom" then
				parts[#parts + 1] = fmt("zoom %+.4f", d)
			else
				parts[#parts + 1] = fmt("%s %+.4f (%+.2f degrees)", axis, d, d * 180)
			end
		end
	end
	return table.concat(parts, ", ")
end

--- Polls getPosition until each given axis is within tolerance of its target; gives up
-- after timeoutMs. Gives true and the pan, tilt and zoom read, or nil and a reason.
function M.waitArrived(view, pan, tilt, zoom, opts)
	check_view("waitArrived", view)
	check_optnumber("waitArrived", 2, pan)
	check_optnumber("waitArrived", 3, tilt)
	check_optnumber("waitArrived", 4, zoom)
	opts = check_opts("waitArrived", 5, opts)
	if pan == nil and tilt == nil and zoom == nil then
		argerror("waitArrived", 2, "a pan, tilt or zoom to wait for expected")
	end
	check_keys(opts, ARRIVED_OPTIONS, "in argument #5 to 'waitArrived'")
	local tol = tolerances("waitArrived", 5, opts.tolerance)
	if zoom ~= nil then
		-- Never finer than the zoom read back can resolve at the target.
		tol = { pan = tol.pan, tilt = tol.tilt, zoom = math.max(tol.zoom, zoom_tolerance(zoom)) }
	end
	local timeout = check_ms("waitArrived", 5, opts.timeoutMs, config.timeoutMs) / 1000.0
	local sleep, now = clock_fn("sleep"), clock_fn("now")
	local target = { pan = pan, tilt = tilt, zoom = zoom }

	local start = now()
	while true do
		local p, t, z = read_position(view)
		if not p then
			return nil, t
		end
		local got = { pan = p, tilt = t, zoom = z }
		local left = distance_left(target, got, tol)
		if left == "" then
			return true, p, t, z
		end
		if now() - start >= timeout then
			return nil, fmt("view area %d did not arrive within %s (left: %s)", view,
				ms_text(timeout), left)
		end
		sleep(config.poll)
	end
end

-- Where the head will be ------------------------------------------------------

-- How old a reading may be: the simulator publishes every 20 ms, and a tick may come late.
local PUBLISH_INTERVAL = 0.025

local PROFILE_OPTIONS = set_of("publishInterval")

--- Takes a head profile for the view area (the file characterize.lua writes and the
-- simulator loads) and starts a model of its head at the position read now, at rest.
-- Gives the profile (every key, with its default where the file has none), or nil and
-- a message ("file:line: what" for a bad file). Without a file the profile is dropped.
function M.useProfile(view, file, opts)
	check_view("useProfile", view)
	if file == nil then
		config.profiles[view] = nil
		return true
	end
	if type(file) ~= "string" then
		argerror("useProfile", 2, "file name expected, got " .. typename(file))
	end
	opts = check_opts("useProfile", 3, opts)
	check_keys(opts, PROFILE_OPTIONS, "in argument #3 to 'useProfile'")
	local interval = opts.publishInterval
	if interval == nil then
		interval = PUBLISH_INTERVAL
	elseif not finite(interval) or interval < 0 then
		raise(fmt("bad field 'publishInterval' in argument #3 to 'useProfile' "
			.. "(finite number >= 0 expected, got %s)", typename(interval)))
	end
	head_model = head_model or require("vantrel.head")
	local profile, err = head_model.read(file)
	if not profile then
		return nil, err
	end
	local limit
	limit, err = number_query("getMaxZoomFactorWithUpscaling", view, "zoom limit")
	if not limit then
		return nil, err
	end
	config.profiles[view] = nil
	local pan, tilt, zoom = read_position(view)
	if not pan then
		return nil, tilt
	end
	local prange, trange = range_of(view)
	config.profiles[view] = {
		limit = limit,
		interval = interval,
		origin = clock_fn("now")(),
		head = head_model.new(profile, { pan = pan, tilt = tilt, zoom = zoom,
			panRange = prange, tiltRange = trange, zoomLimit = limit }),
	}
	local copy = {}
	for k, v in pairs(profile) do
		copy[k] = v
	end
	return copy
end

--- Where the view area will be seconds from now: pan, tilt and zoom factor, from the
-- position read now and the moves the library sent, by the view's profile. Or nil and a
-- message when the position cannot be read.
function M.predict(view, seconds)
	check_view("predict", view)
	check_number("predict", 2, seconds)
	if seconds < 0 then
		argerror("predict", 2, "seconds must be >= 0")
	end
	local p = config.profiles[view]
	if not p then
		raise(fmt("vantrel.ptz: view area %d has no profile (give one with ptz.useProfile)", view))
	end
	local pan, err = read_position(view)
	if not pan then
		return nil, err
	end
	-- The model is the head as getPosition shows it; the head itself is a report delay ahead.
	local ahead = p.head:copy()
	ahead:advance_to(p.head.time + head_model.nanoseconds(seconds) + p.head.report_delay)
	return ahead:position()
end

-- Following what the analytics detects ------------------------------------

--- A tracking filter for one object in scene angles (vantrel.track): see track.lua.
function M.tracker(opts)
	return require("vantrel.track").new(opts)
end

--- A pan difference the short way round, in [-1, 1) (fractions of 180 degrees).
function M.wrap(d)
	check_number("wrap", 1, d)
	return (d + 1) % 2 - 1
end

-- Stopping whatever ends a script --------------------------------------------

local function check_views(fname, views)
	if type(views) ~= "table" then
		check_view(fname, views)
		return { views }
	end
	if #views == 0 then
		argerror(fname, 1, "view area number or a list of them expected, got an empty table")
	end
	for i = 1, #views do
		local why = not_a_view(views[i])
		if why then
			argerror(fname, 1, fmt("view area #%d: %s", i, why))
		end
	end
	return views
end

--- Runs fn(...) and stops the view area (or each in a list) when fn ends: by returning, by an
-- error, or interrupted. Gives fn's results; an error goes on once the views are stopped.
function M.guard(views, f, ...)
	local list = check_views("guard", views)
	if type(f) ~= "function" then
		argerror("guard", 2, "function expected, got " .. typename(f))
	end
	local args = pack(...)
	local results
	-- The stops are sent before the protected call returns: on an error from the
	-- message handler, before anything unwinds, so nothing can come between the
	-- error and the stop.
	local ok, err = xpcall(function()
		results = pack(f(unpack(args, 1, args.n)))
		for i = 1, #list do
			M.stop(list[i])
		end
	end, function(e)
		for i = 1, #list do
			pcall(M.stop, list[i])
		end
		return e
	end)
	if not ok then
		error(err, 0)
	end
	return unpack(results, 1, results.n)
end

-- Configuration -----------------------------------------------------------

local function check_range(fname, name, r)
	if type(r) ~= "table" or not finite(r[1]) or not finite(r[2]) or r[1] > r[2] then
		raise(fmt("bad %s to '%s' ({min, max} with min <= max expected)", name, fname))
	end
	return { r[1], r[2] }
end

local function check_callable(name, f)
	if type(f) ~= "function" then
		raise(fmt("bad field '%s' to 'setup' (function expected, got %s)", name, typename(f)))
	end
	return f
end

local function check_setup_number(name, v)
	if not finite(v) or v < 0 then
		raise(fmt("bad field '%s' to 'setup' (finite number >= 0 expected, got %s)", name,
			typename(v)))
	end
	return v
end

local RANGE_FIELDS = set_of("pan", "tilt")

-- Each field setup takes, with what turns its value into the configuration's.
local SETUP_FIELDS = {
	api = function(v)
		if type(v) ~= "table" then
			raise("bad field 'api' to 'setup' (table expected, got " .. typename(v) .. ")")
		end
		return v
	end,
	sleep = function(v) return check_callable("sleep", v) end,
	now = function(v) return check_callable("now", v) end,
	pan = function(v) return check_range("setup", "field 'pan'", v) end,
	tilt = function(v) return check_range("setup", "field 'tilt'", v) end,
	ranges = function(v)
		if type(v) ~= "table" then
			raise("bad field 'ranges' to 'setup' (table expected)")
		end
		local out = {}
		for view, r in pairs(v) do
			if not integral(view) or type(r) ~= "table" then
				raise("bad field 'ranges' to 'setup' ({[view] = {pan = ..., tilt = ...}} expected)")
			end
			check_keys(r, RANGE_FIELDS, fmt("in field 'ranges[%d]' to 'setup'", view))
			out[view] = {
				pan = r.pan ~= nil and check_range("setup", "field 'ranges.pan'", r.pan) or nil,
				tilt = r.tilt ~= nil and check_range("setup", "field 'ranges.tilt'", r.tilt) or nil,
			}
		end
		return out
	end,
	upscale = function(v) return v and true or false end,
	poll = function(v) return check_setup_number("poll", v) end,
	speed = function(v) return check_setup_number("speed", v) end,
	tolerance = function(v, defaults)
		return tolerance_table(v, defaults.tolerance, "field 'tolerance' to 'setup'")
	end,
	stableMs = function(v) return check_setup_number("stableMs", v) end,
	timeoutMs = function(v) return check_setup_number("timeoutMs", v) end,
	limitInterval = function(v) return check_setup_number("limitInterval", v) end,
}

local function fresh_config()
	local t = DEFAULTS.tolerance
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
		tolerance = { pan = t, tilt = t, zoom = t },
		stableMs = DEFAULTS.stableMs,
		timeoutMs = DEFAULTS.timeoutMs,
		limitInterval = DEFAULTS.limitInterval,
		profiles = {},
		limits = {}, -- per view area: speed, hi, plain as kept, and at, when the first was
	}
end

--- Replaces the whole configuration; fields left out take their defaults.
function M.setup(opts)
	opts = check_opts("setup", 1, opts)
	check_keys(opts, SETUP_FIELDS, "to 'setup'")
	local c = fresh_config()
	for name, convert in pairs(SETUP_FIELDS) do
		if opts[name] ~= nil then
			c[name] = convert(opts[name], c)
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
