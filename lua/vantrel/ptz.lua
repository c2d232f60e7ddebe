-- vantrel/ptz.lua - stop, moves that arrive, zoom limits, waiting, presets and tours, move status, guarded runs and checked queries for PTZ scripts
--
-- Plain Lua (5.1 to 5.4 and LuaJIT alike) on top of the vantrel module's
-- "moveType" and its six functions. The functions are looked up when they are
-- called (globals by default, or a table given to setup), so the library runs
-- in any host that offers them. Pan and tilt are in the unit of getPosition,
-- fractions of 180 degrees, or in degrees with setup{ unit = "degrees" }.
-- Failures of the camera come back as nil plus a message; misuse (an argument
-- of the wrong kind) raises an error in Lua's own form.

local M = {}

M._VERSION = "vantrel.ptz 1.2"
M.VERSION = "0.1.0" -- vantrel's version; configuring checks it against project(VERSION)

local floor, huge = math.floor, math.huge
local type, tonumber = type, tonumber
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

-- The units of pan and tilt a script may choose: how many of them make a fraction of 180 degrees.
local UNITS = { fraction = 1, degrees = 180 }

-- A pan or tilt from the script's unit into the library's (fractions of 180 degrees), and back.
local function from_unit(v)
	return v / config.scale
end

local function to_unit(v)
	return v * config.scale
end

-- An angle for a message, in the script's unit.
local function angle_text(v)
	if config.scale == 1 then
		return fmt("%.6g (%.4g degrees)", v, v * 180)
	end
	return fmt("%.6g degrees", v * 180)
end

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

-- A tracking loop's calls look these up every tick: the view areas already found valid
-- (one table lookup instead of type() and the range tests), and the module's functions
-- and move types already found to be what they should be (one comparison).
local views_seen, views_seen_count = {}, 0
-- (They start as a value no api gives, so that the first call checks.)
local UNSET = {}
local known_move, known_get, known_types = UNSET, UNSET, UNSET

local function seen_view(view)
	if views_seen_count >= 64 then
		views_seen, views_seen_count = {}, 0
	end
	views_seen[view] = true
	views_seen_count = views_seen_count + 1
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

-- Where a head's slack lies when the library first sees it is not known: the model
-- takes it up on the side of its first motion (as the simulator's fresh head does), but
-- a head at rest may have it on either side. While it is unknown for pan or tilt, a view's
-- profile keeps two more models from the first move on, sides = {slack taken up on the +
-- side, on the - side}, fed the same moves and readings; where the real head will be lies
-- between them. Once the two hold their slack alike on every axis (the drive went the
-- whole slack one way), the head's side is known, the model's too, and they are dropped.
local SLACK_AXES = { "pan", "tilt" }

local function settle_sides(p)
	local sides = p.sides
	local plus, minus, unknown = sides[1], sides[2], sides.unknown
	local open = false
	for i = 1, #SLACK_AXES do
		local axis = SLACK_AXES[i]
		if unknown[axis] then
			local a, b = plus[axis], minus[axis]
			if a.slack_direction == b.slack_direction and a.slack_left == b.slack_left then
				unknown[axis] = nil
			else
				open = true
			end
		end
	end
	if not open then
		p.sides = nil
	end
end

-- What the library sent each view area: per axis the target of a move to a position
-- (until a reading or a wait shows the axis there, or another move replaces it), or
-- whether it runs continuously; and the deadline of a continuous move given one.
local function sent_to(view)
	local st = config.sent[view]
	if not st then
		st = { target = {}, running = {} }
		config.sent[view] = st
	end
	return st
end

local function note_sent(view, pan, pan_type, tilt, tilt_type, zoom, zoom_type, speed, abs_type)
	local st = config.sent[view] or sent_to(view)
	local target, running = st.target, st.running
	local moves = speed > 0
	if pan_type == abs_type then
		target.pan, running.pan, st.pending = pan, nil, true
	else
		target.pan, running.pan = nil, (pan ~= 0 and moves) or nil
	end
	if tilt_type == abs_type then
		target.tilt, running.tilt, st.pending = tilt, nil, true
	else
		target.tilt, running.tilt = nil, (tilt ~= 0 and moves) or nil
	end
	if zoom_type == abs_type then
		target.zoom, running.zoom, st.pending = zoom, nil, true
	else
		target.zoom, running.zoom = nil, (zoom ~= 0 and moves) or nil
	end
	-- A new move replaces a continuous one, and its deadline with it.
	if config.any_deadline then
		config.deadlines[view] = nil
	end
end

-- A move to the module, and to the view's model when it has one.
local function send(view, pan, pan_type, tilt, tilt_type, zoom, zoom_type, speed)
	local p = config.profiles[view]
	-- The head counts its latency from the arrival, which is within the call.
	local at = p and (config.now or clock_fn("now"))() - p.origin -- the model's time
	local move = (config.api or _G).move
	if move ~= known_move then
		if type(move) ~= "function" then
			move = fn("move") -- raises
		end
		known_move = move
	end
	local t = (config.api or _G).moveType
	if t ~= known_types or t.ABS == nil or t.CONT == nil then
		t = move_types() -- raises
		known_types = t
	end
	local abs_type = t.ABS
	move(view, pan, pan_type, tilt, tilt_type, zoom, zoom_type, speed)
	note_sent(view, pan, pan_type, tilt, tilt_type, zoom, zoom_type, speed, abs_type)
	if not p then
		return
	end
	local ABS, CONT = head_model.MOVE_ABS, head_model.MOVE_CONT
	pan_type = pan_type == abs_type and ABS or CONT
	tilt_type = tilt_type == abs_type and ABS or CONT
	zoom_type = zoom_type == abs_type and ABS or CONT
	local sides = p.sides
	if sides and not sides[1] then
		-- The first move: until now the model only stood where it was read.
		sides[1], sides[2] = p.head:slack_taken(1), p.head:slack_taken(-1)
	end
	p.head:send(at, pan, pan_type, tilt, tilt_type, zoom, zoom_type, speed, p.limit)
	if sides then
		sides[1]:send(at, pan, pan_type, tilt, tilt_type, zoom, zoom_type, speed, p.limit)
		sides[2]:send(at, pan, pan_type, tilt, tilt_type, zoom, zoom_type, speed, p.limit)
		settle_sides(p)
	end
end

-- How far a reading may lie from the model and still agree with it: pan and tilt as
-- float degrees, the zoom in one of 9999 published steps.
local ANGLE_QUANTUM, ZOOM_QUANTUM = 1e-6, 1 / 9998


-- Continuous moves with a deadline ------------------------------------------
--
-- A continuous move given a duration is stopped by the library itself: at the first
-- call to it (or sleep in it) at or after its deadline.

local function stop_move(view)
	local t = move_types()
	send(view, 0.0, t.CONT, 0.0, t.CONT, 0.0, t.CONT, 0.0)
end

-- Stops each continuous move whose deadline has come (by now, or by at: a sleep to a
-- deadline may wake a hair before it). config.any_deadline is false when there is
-- none, so that a call without deadlines pays one field's look.
local function due(at)
	if not config.any_deadline then
		return
	end
	if next(config.deadlines) == nil then
		config.any_deadline = false
		return
	end
	local t = math.max(clock_fn("now")(), at or -huge)
	local views = {}
	for view, deadline in pairs(config.deadlines) do
		if t >= deadline then
			views[#views + 1] = view
		end
	end
	table.sort(views)
	for _, view in ipairs(views) do
		stop_move(view)
	end
end

-- Sleeps, stopping the continuous moves whose deadlines come meanwhile on time.
local function pause(seconds)
	local sleep = clock_fn("sleep")
	if next(config.deadlines) == nil then
		sleep(seconds)
		return
	end
	local now = clock_fn("now")
	local finish = now() + seconds
	while true do
		local first
		for _, deadline in pairs(config.deadlines) do
			if not first or deadline < first then
				first = deadline
			end
		end
		local t = now()
		if not first or first >= finish then
			if finish > t then
				sleep(finish - t)
			end
			break
		end
		if first > t then
			sleep(first - t)
		end
		due(first)
	end
	due()
end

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
	if get ~= known_get then
		if type(get) ~= "function" then
			get = fn("getPosition") -- raises
		end
		known_get = get
	end
	local p = get(view)
	if type(p) ~= "table" then
		return nil, fmt("position of view area %d unknown (getPosition failed)", view)
	end
	local pan, tilt, zoom = p[1], p[2], p[3]
	-- tonumber(v) == v holds for the numbers of a reading (not NaN): cheaper than type().
	if not (pan ~= nil and tilt ~= nil and zoom ~= nil and tonumber(pan) == pan
		and tonumber(tilt) == tilt and tonumber(zoom) == zoom)
		and (type(pan) ~= "number" or type(tilt) ~= "number" or type(zoom) ~= "number") then
		return nil, fmt("position of view area %d unknown (getPosition failed)", view)
	end
	local profile = config.profiles[view]
	if profile then
		-- A reading shows the head at some moment of the last publishing interval: each
		-- axis of the model is brought to agree with it.
		local at = (config.now or clock_fn("now"))() - profile.origin
		profile.head:anchor(at, pan, tilt, zoom, profile.interval, ANGLE_QUANTUM, ZOOM_QUANTUM)
		local sides = profile.sides
		if sides and sides[1] then
			sides[1]:anchor(at, pan, tilt, zoom, profile.interval, ANGLE_QUANTUM, ZOOM_QUANTUM)
			sides[2]:anchor(at, pan, tilt, zoom, profile.interval, ANGLE_QUANTUM, ZOOM_QUANTUM)
			settle_sides(profile)
		end
	end
	-- A target read as reached is no longer under way.
	local st = config.sent[view]
	if st and st.pending then
		local tol = config.tolerance
		local target = st.target
		if target.pan and math.abs(pan - target.pan) <= tol.pan then
			target.pan = nil
		end
		if target.tilt and math.abs(tilt - target.tilt) <= tol.tilt then
			target.tilt = nil
		end
		if target.zoom and math.abs(zoom - target.zoom)
			<= math.max(tol.zoom, zoom_tolerance(target.zoom)) then
			target.zoom = nil
		end
		st.pending = next(target) ~= nil
	end
	return pan, tilt, zoom
end

--- Where the view area points: pan, tilt (in the setup's unit) and zoom factor.
function M.position(view)
	-- Read every tick of a tracking loop: the view is checked in one lookup.
	if not views_seen[view] then
		check_view("position", view)
		seen_view(view)
	end
	if config.any_deadline then
		due()
	end
	if config.scale == 1 then
		return read_position(view)
	end
	local pan, tilt, zoom = read_position(view)
	if not pan then
		return nil, tilt
	end
	return to_unit(pan), to_unit(tilt), zoom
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
	return to_unit(pan[1]), to_unit(pan[2]), to_unit(tilt[1]), to_unit(tilt[2])
end

-- Moves ------------------------------------------------------------------

--- Stops a continuous move: a CONT move with zero pan, tilt and zoom.
function M.stop(view)
	check_view("stop", view)
	-- Nothing else is asked for first, so a stop does not depend on any query.
	stop_move(view)
	due()
	return true
end

-- A pan and tilt within the configured range: clamped into it when asked to, else nil
-- and a message naming the first one outside.
local function in_range(view, pan, tilt, clamped)
	local prange, trange = range_of(view)
	if clamped then
		return clamp(pan, prange[1], prange[2]), clamp(tilt, trange[1], trange[2])
	end
	for _, c in ipairs({ { "pan", pan, prange }, { "tilt", tilt, trange } }) do
		local name, v, r = c[1], c[2], c[3]
		if v < r[1] or v > r[2] then
			return nil, fmt("%s %s is outside the %s range of view area %d (%s to %s): "
				.. "not sent (give { clamp = true } to go to the end of the range)", name,
				angle_text(v), name, view, angle_text(r[1]), angle_text(r[2]))
		end
	end
	return pan, tilt
end

-- Whether targets outside the range are clamped: the call's opts.clamp, else the setup's.
-- A zoom factor within [lo, hi]: clamped when asked, or within a read-back's tolerance
-- of an end (a zoom read at the limit and sent again); otherwise nil and why.
local function zoom_in_range(view, zoom, lo, hi, upscale, clamped)
	if zoom >= lo and zoom <= hi then
		return zoom
	end
	if clamped or (zoom < lo and zoom >= lo - zoom_tolerance(lo))
		or (zoom > hi and zoom <= hi + zoom_tolerance(hi)) then
		return clamp(zoom, lo, hi)
	end
	return nil, fmt("zoom %gx is outside the zoom range of view area %d (%gx to %gx%s): not "
		.. "sent (give { clamp = true } to go to the end of the range)", zoom, view, lo, hi,
		upscale and "" or ", without upscaling")
end

local function clamp_option(opts)
	if opts.clamp == nil then
		return config.clamp
	end
	return opts.clamp and true or false
end

-- ABS pan and tilt within the configured range; zoom ABS when a factor is given, else held.
-- Pan and tilt come and go in fractions of 180 degrees.
local function move_abs(view, pan, tilt, speed, zoom, upscale, clamped)
	local err
	pan, err = in_range(view, pan, tilt, clamped)
	if not pan then
		return nil, err
	end
	tilt = err
	local wanted
	wanted, err = arriving_speed(view, speed)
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
		zvalue, err = zoom_in_range(view, zoom, lo, hi, upscale, clamped)
		if not zvalue then
			return nil, err
		end
		ztype = t.ABS
	end
	local s
	s, err = speed_for(view, wanted)
	if not s then
		return nil, err
	end
	-- Zoom as CONT 0 holds it where it is, without a round trip through the zoom mapping.
	send(view, pan, t.ABS, tilt, t.ABS, zvalue, ztype, s)
	if zoom ~= nil then
		return pan, tilt, zvalue
	end
	return pan, tilt
end

local MOVE_OPTIONS = set_of("upscale", "clamp")

-- The result of move_abs in the script's unit.
local function sent_in_unit(pan, tilt, zoom)
	if not pan then
		return nil, tilt
	end
	if zoom ~= nil then
		return to_unit(pan), to_unit(tilt), zoom
	end
	return to_unit(pan), to_unit(tilt)
end

--- Absolute pan and tilt within the configured range (outside it: nil, message, unless
-- clamped), and optionally an absolute zoom. Gives the pan and tilt sent (and the zoom
-- factor, when one was given).
function M.moveTo(view, pan, tilt, speed, zoom, opts)
	check_view("moveTo", view)
	check_number("moveTo", 2, pan)
	check_number("moveTo", 3, tilt)
	check_optnumber("moveTo", 4, speed)
	check_optnumber("moveTo", 5, zoom)
	opts = check_opts("moveTo", 6, opts)
	check_keys(opts, MOVE_OPTIONS, "in argument #6 to 'moveTo'")
	due()
	return sent_in_unit(move_abs(view, from_unit(pan), from_unit(tilt), speed, zoom,
		upscale_option(opts), clamp_option(opts)))
end

-- Where a relative move starts from: the target of a move to a position still under way
-- on that axis, else the position read now.
local function going_to(view)
	local pan, tilt = read_position(view)
	if not pan then
		return nil, tilt
	end
	local st = config.sent[view]
	if st then
		pan, tilt = st.target.pan or pan, st.target.tilt or tilt
	end
	return pan, tilt
end

local MOVE_BY_OPTIONS = set_of("clamp")

--- Pan and tilt relative to where the view is going (the target of a move still under
-- way, else where it is read), within the configured range, sent as ABS.
function M.moveBy(view, dpan, dtilt, speed, opts)
	check_view("moveBy", view)
	check_number("moveBy", 2, dpan)
	check_number("moveBy", 3, dtilt)
	check_optnumber("moveBy", 4, speed)
	opts = check_opts("moveBy", 5, opts)
	check_keys(opts, MOVE_BY_OPTIONS, "in argument #5 to 'moveBy'")
	due()
	local ok, err = arriving_speed(view, speed)
	if not ok then
		return nil, err
	end
	local pan, tilt = going_to(view)
	if not pan then
		return nil, tilt
	end
	return sent_in_unit(move_abs(view, pan + from_unit(dpan), tilt + from_unit(dtilt), speed, nil,
		nil, clamp_option(opts)))
end

--- Absolute zoom factor, clamped to the allowed zoom range. Gives the factor sent.
function M.zoomTo(view, factor, speed, opts)
	check_view("zoomTo", view)
	check_number("zoomTo", 2, factor)
	check_optnumber("zoomTo", 3, speed)
	opts = check_opts("zoomTo", 4, opts)
	check_keys(opts, MOVE_OPTIONS, "in argument #4 to 'zoomTo'")
	due()
	local wanted, err = arriving_speed(view, speed)
	if not wanted then
		return nil, err
	end
	local upscale = upscale_option(opts)
	local lo, hi = zoom_bounds(view, upscale)
	if not lo then
		return nil, hi
	end
	local z
	z, err = zoom_in_range(view, factor, lo, hi, upscale, clamp_option(opts))
	if not z then
		return nil, err
	end
	local s
	s, err = speed_for(view, wanted)
	if not s then
		return nil, err
	end
	local t = move_types()
	-- Pan and tilt as CONT 0: they stay where they are.
	send(view, 0.0, t.CONT, 0.0, t.CONT, z, t.ABS, s)
	return z
end

-- The duration of a continuous move from its options: nil (until the next move) or seconds.
local function duration_option(fname, n, opts)
	local d = opts.duration
	if d ~= nil and (not finite(d) or d < 0) then
		raise(fmt("bad field 'duration' in argument #%d to '%s' (seconds >= 0 expected, got %s)",
			n, fname, typename(d)))
	end
	return d
end

-- With a profile: the continuous axes whose command is below the head's minimum speed,
-- which would not move at all. A message naming them, or nil.
-- Whether a continuous rate r at speed moves slower than the least speed l (and at all).
local function too_slow(r, speed, l)
	return r ~= nil and r ~= 0 and math.abs(r) * speed < l
end

local function below_minimum(view, speed, vpan, vtilt, vzoom)
	local p = config.profiles[view]
	if not p then
		return nil
	end
	-- Checked on every tick of a tracking loop: no table unless one is too slow.
	local least = p.least
	if not (too_slow(vpan, speed, least.pan) or too_slow(vtilt, speed, least.tilt)
		or too_slow(vzoom, speed, least.zoom)) then
		return nil
	end
	local parts = {}
	for _, c in ipairs({ { "pan", vpan }, { "tilt", vtilt }, { "zoom", vzoom } }) do
		local axis, r = c[1], c[2]
		if too_slow(r, speed, least[axis]) then
			parts[#parts + 1] = fmt("%s at %.4g%% is below the minimum speed of %.4g%%", axis,
				math.abs(r) * speed * 100, least[axis] * 100)
		end
	end
	return fmt("view area %d: %s (its profile): that axis will not move",
		view, table.concat(parts, ", "))
end

local CONTINUOUS_OPTIONS = set_of("duration")

--- Continuous pan, tilt and zoom: each a fraction of its axis' top rate in [-1, 1]. With
-- opts.duration, stopped by the library at its first call or sleep after that many seconds.
-- Gives true, and with a profile a warning when an axis is asked to move below its minimum speed.
function M.continuous(view, vpan, vtilt, vzoom, speed, opts)
	check_view("continuous", view)
	check_number("continuous", 2, vpan)
	check_number("continuous", 3, vtilt)
	vzoom = check_optnumber("continuous", 4, vzoom) or 0.0
	check_optnumber("continuous", 5, speed)
	opts = check_opts("continuous", 6, opts)
	check_keys(opts, CONTINUOUS_OPTIONS, "in argument #6 to 'continuous'")
	local duration = duration_option("continuous", 6, opts)
	due()
	local s, err = speed_for(view, speed)
	if not s then
		return nil, err
	end
	local t = move_types()
	vpan, vtilt, vzoom = clamp(vpan, -1.0, 1.0), clamp(vtilt, -1.0, 1.0), clamp(vzoom, -1.0, 1.0)
	send(view, vpan, t.CONT, vtilt, t.CONT, vzoom, t.CONT, s)
	if duration then
		config.deadlines[view] = clock_fn("now")() + duration
		config.any_deadline = true
	end
	return true, below_minimum(view, s, vpan, vtilt, vzoom)
end

--- Continuous pan and tilt with an absolute zoom factor (nil holds the zoom), in one move.
-- With opts.duration, stopped by the library at its first call or sleep after that many seconds.
function M.steer(view, vpan, vtilt, zoom, speed, opts)
	-- A tracking loop steers every tick: the arguments are checked in one test, and
	-- one by one (for the message) only when that fails.
	if not ((views_seen[view] or type(view) == "number" and view - view == 0 and view % 1 == 0
		and view >= INT32_MIN and view <= INT32_MAX)
		-- tonumber(v) == v: v is a number (and not NaN), cheaper than type()
		and vpan ~= nil and tonumber(vpan) == vpan and vpan - vpan == 0
		and vtilt ~= nil and tonumber(vtilt) == vtilt and vtilt - vtilt == 0
		and (zoom == nil or tonumber(zoom) == zoom and zoom - zoom == 0)
		and (speed == nil or tonumber(speed) == speed and speed - speed == 0)
		and (opts == nil or type(opts) == "table")) then
		check_view("steer", view)
		check_number("steer", 2, vpan)
		check_number("steer", 3, vtilt)
		check_optnumber("steer", 4, zoom)
		check_optnumber("steer", 5, speed)
		check_opts("steer", 6, opts)
	end
	if not views_seen[view] then
		seen_view(view)
	end
	local duration = opts and opts.duration
	if duration ~= nil then
		duration = duration_option("steer", 6, opts)
	end
	if config.any_deadline then
		due()
	end
	local t = (config.api or _G).moveType
	if t ~= known_types or t.ABS == nil or t.CONT == nil then
		t = move_types() -- raises
		known_types = t
	end
	-- The limits are looked up once for the move; with them kept, the move is
	-- clamped here, else by zoom_bounds and speed_for, which ask for them.
	local kept = config.limits[view]
	if kept then
		-- As kept_limits(view), in place.
		local now = config.now or host_clock("now")
		now = now and now()
		if not (now and now >= kept.at and now - kept.at < config.limitInterval) then
			config.limits[view], kept = nil, false
		end
	else
		kept = false
	end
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
	local move, profile, CONT = (config.api or _G).move, config.profiles[view], t.CONT
	if move ~= known_move and type(move) == "function" then
		known_move = move
	end
	if profile or move ~= known_move then
		send(view, vpan, CONT, vtilt, CONT, zvalue, ztype, s)
	else
		move(view, vpan, CONT, vtilt, CONT, zvalue, ztype, s) -- as send() without a profile
		-- What status and moveBy know of it: pan and tilt run (or stand), no target.
		local st = config.sent[view] or sent_to(view)
		local target, running = st.target, st.running
		target.pan, target.tilt = nil, nil
		running.pan = (vpan ~= 0 and s > 0) or nil
		running.tilt = (vtilt ~= 0 and s > 0) or nil
		-- A zoom to a position is not kept as a target here (a tracking loop sends one
		-- every tick): status sees it move by its readings.
		target.zoom, running.zoom = nil, nil
		if config.any_deadline then
			config.deadlines[view] = nil
		end
	end
	if duration then
		config.deadlines[view] = clock_fn("now")() + duration
		config.any_deadline = true
	end
	if profile then
		local least = profile.least
		if too_slow(vpan, s, least.pan) or too_slow(vtilt, s, least.tilt) then
			return zoom ~= nil and zvalue or true, below_minimum(view, s, vpan, vtilt, nil)
		end
		return zoom ~= nil and zvalue or true, nil
	end
	return zoom ~= nil and zvalue or true
end

-- Time and waiting -------------------------------------------------------

--- Sleeps with the configured (or the host's) sleep function; a continuous move whose
-- deadline comes meanwhile is stopped on time.
function M.sleep(seconds)
	check_number("sleep", 1, seconds)
	due()
	pause(seconds)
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
-- table leaves out take theirs from base. Pan and tilt given are in units of which
-- scale make a fraction of 180 degrees. what names the value in errors.
local function tolerance_table(tol, base, what, scale)
	if type(tol) == "number" then
		check_tolerance(tol, what)
		return { pan = tol / scale, tilt = tol / scale, zoom = tol }
	elseif type(tol) == "table" then
		check_keys(tol, AXES, "in " .. what)
		local out = {}
		for axis in pairs(AXES) do
			if tol[axis] == nil then
				out[axis] = base[axis]
			else
				out[axis] = check_tolerance(tol[axis], what) / (axis == "zoom" and 1 or scale)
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
	return tolerance_table(tol, config.tolerance, fmt("argument #%d to '%s'", n, fname),
		config.scale)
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
	clock_fn("sleep")
	local now = clock_fn("now")
	due()

	local start = now()
	local rp, rt, rz = read_position(view)
	if not rp then
		return nil, rt
	end
	local since = start
	while true do
		pause(config.poll)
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
			return true, to_unit(p), to_unit(t), z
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
	clock_fn("sleep")
	local now = clock_fn("now")
	due()
	local target = { pan = pan and from_unit(pan), tilt = tilt and from_unit(tilt), zoom = zoom }

	local start = now()
	while true do
		local p, t, z = read_position(view)
		if not p then
			return nil, t
		end
		local got = { pan = p, tilt = t, zoom = z }
		local left = distance_left(target, got, tol)
		if left == "" then
			return true, to_unit(p), to_unit(t), z
		end
		if now() - start >= timeout then
			return nil, fmt("view area %d did not arrive within %s (left: %s)", view,
				ms_text(timeout), left)
		end
		pause(config.poll)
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
		-- A camera description has sections; a profile is the keys of one.
		if err:find(": expected 'key = value', got '%[[^]]*%]'$") then
			err = err .. fmt(" (%s is a camera description, not a profile: give the file "
				.. "characterize.lua wrote, the one its 'profile =' names)", file)
		end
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
	-- Measured limits are the view's range, unless the script set one for it.
	if (profile.pan_range or profile.tilt_range) and not config.ranges[view] then
		config.ranges[view] = { pan = profile.pan_range, tilt = profile.tilt_range }
	end
	local prange, trange = range_of(view)
	local head = head_model.new(profile, { pan = pan, tilt = tilt, zoom = zoom,
		panRange = prange, tiltRange = trange, zoomLimit = limit })
	-- The axes with slack, on a side not known yet.
	local sides
	for _, axis in ipairs(SLACK_AXES) do
		if profile[axis .. "_backlash"] > 0 then
			sides = sides or { unknown = {} } -- the two models come with the first move
			sides.unknown[axis] = true
		end
	end
	config.profiles[view] = {
		profile = profile,
		least = { pan = profile.pan_min_speed / 100, tilt = profile.tilt_min_speed / 100,
			zoom = profile.zoom_min_speed / 100 },
		limit = limit,
		interval = interval,
		origin = clock_fn("now")(),
		head = head,
		sides = sides,
	}
	local copy = {}
	for k, v in pairs(profile) do
		copy[k] = v
	end
	-- The measured limits in the script's unit.
	for _, key in ipairs({ "pan_range", "tilt_range" }) do
		if profile[key] then
			copy[key] = { to_unit(profile[key][1]), to_unit(profile[key][2]) }
		end
	end
	return copy
end

-- {lo, hi} in the script's unit: the least and the most of three places.
local function span_of(a, b, c)
	local lo, hi = math.min(a, b, c), math.max(a, b, c)
	return { to_unit(lo), to_unit(hi) }
end

--- Where the view area will be seconds after the position read at the call's start:
-- pan, tilt and zoom factor, from that reading and the moves the library sent, by the
-- view's profile; while the side of an axis' slack is not known yet, a fourth value,
-- {pan = {lo, hi}, tilt = {lo, hi}} for those axes: between them whichever side it is
-- on. Or nil and a message when the position cannot be read.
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
	due()
	local pan, err = read_position(view)
	if not pan then
		return nil, err
	end
	-- The model is the head as getPosition shows it; the head itself is a report delay ahead.
	local ns = p.head.time + head_model.nanoseconds(seconds) + p.head.report_delay
	local ahead = p.head:copy()
	ahead:advance_to(ns)
	local ppan, ptilt, pzoom = ahead:position()
	local sides = p.sides
	if not sides then
		return to_unit(ppan), to_unit(ptilt), pzoom
	end
	-- Where the head will be with its slack on either side.
	local at = { pan = ppan, tilt = ptilt }
	local plus, minus = (sides[1] or p.head):copy(), (sides[2] or p.head):copy()
	plus:advance_to(ns)
	minus:advance_to(ns)
	local bounds = {}
	for axis in pairs(sides.unknown) do
		bounds[axis] = span_of(at[axis], plus[axis].position, minus[axis].position)
	end
	return to_unit(ppan), to_unit(ptilt), pzoom, bounds
end

-- Move status ---------------------------------------------------------------------

-- Whether an axis of the model stands still for good: no speed, and nothing that would
-- give it some (no target left, or a command too slow to move it).
local function axis_at_rest(a)
	if a.velocity ~= 0 then
		return false
	end
	return not a.seeking or math.abs(a.target - a.position) <= 1e-9 or a:cruise_speed() <= 0
end

local function model_at_rest(h)
	return #h.queue == 0 and axis_at_rest(h.pan) and axis_at_rest(h.tilt)
		and axis_at_rest(h.zoom)
end

-- How far ahead status looks for the head to stop, and in what steps before it narrows
-- the moment down.
local REST_HORIZON, REST_STEP = 120, 0.02

-- When the model, which is the head itself at time ns, comes to rest: the seconds after
-- ns and the head then, or nil when it still moves REST_HORIZON seconds on.
local function rest_of(head, ns)
	if model_at_rest(head) then
		return 0, head
	end
	local step = head_model.nanoseconds(REST_STEP)
	local moving, at = head, ns
	for _ = 1, math.ceil(REST_HORIZON / REST_STEP) do
		local next_head = moving:copy()
		next_head:advance_to(at + step)
		if model_at_rest(next_head) then
			-- Between at (moving) and at + step (at rest): halve it down to 0.1 ms.
			local lo, hi, rest = at, at + step, next_head
			while hi - lo > 100000 do
				local mid = floor((lo + hi) / 2)
				local h = moving:copy()
				h:advance_to(mid)
				if model_at_rest(h) then
					hi, rest = mid, h
				else
					lo = mid
				end
			end
			return (hi - ns) / 1e9, rest
		end
		moving, at = next_head, at + step
	end
	return nil
end

--- Whether the view area moves and where it is going: a table with pan, tilt and zoom
-- read now, moving (true or false), target (the axes of a move to a position still
-- under way), continuous (a continuous move is in force) and stopIn (seconds left of its
-- duration); with a profile also stopsAt ({pan, tilt, zoom} where the head will come to
-- rest) and stopsIn (seconds from now), or nil and a message when the position cannot be read.
function M.status(view)
	check_view("status", view)
	due()
	local pan, tilt, zoom = read_position(view)
	if not pan then
		return nil, tilt
	end
	local st = sent_to(view)
	local out = { pan = to_unit(pan), tilt = to_unit(tilt), zoom = zoom }
	local target
	for axis, v in pairs(st.target) do
		target = target or {}
		target[axis] = axis == "zoom" and v or to_unit(v)
	end
	out.target = target
	out.continuous = next(st.running) ~= nil
	local deadline = config.deadlines[view]
	local now = config.now or host_clock("now")
	if deadline and now then
		out.stopIn = math.max(0, deadline - now())
	end
	local p = config.profiles[view]
	if p then
		-- The model is the head as getPosition shows it: the head is a report delay ahead.
		local ns = p.head.time + p.head.report_delay
		local function rest_from(head)
			local ahead = head:copy()
			ahead:advance_to(ns)
			if deadline and out.stopIn then
				-- The stop the library sends at the deadline.
				local at = p.head.time + head_model.nanoseconds(out.stopIn)
				ahead:move(math.max(at, ns), head_model.fields(0, head_model.MOVE_CONT, 0,
					head_model.MOVE_CONT, 0, head_model.MOVE_CONT, 0, p.limit))
			end
			return rest_of(ahead, ns)
		end
		local seconds, rest = rest_from(p.head)
		out.moving = seconds ~= 0
		if seconds then
			local rp, rt, rz = rest:position()
			out.stopsAt = { pan = to_unit(rp), tilt = to_unit(rt), zoom = rz }
			out.stopsIn = seconds
			-- With the slack's side unknown: where it stops with the slack on either side.
			local sides = p.sides
			local s1, plus, s2, minus
			if sides then
				s1, plus = rest_from(sides[1] or p.head)
				s2, minus = rest_from(sides[2] or p.head)
			end
			if s1 and s2 then
				local at = { pan = rp, tilt = rt }
				out.stopsBetween = {}
				for axis in pairs(sides.unknown) do
					out.stopsBetween[axis] = span_of(at[axis], plus[axis].position,
						minus[axis].position)
				end
			end
		end
		return out
	end
	-- Without a profile: moving while a move is under way; else when a second reading,
	-- a poll interval on, differs from the first.
	local seen = false
	if not out.continuous and target == nil then
		pause(config.poll)
		local p2, t2, z2 = read_position(view)
		if not p2 then
			return nil, t2
		end
		local tol = config.tolerance
		seen = math.abs(p2 - pan) > tol.pan or math.abs(t2 - tilt) > tol.tilt
			or math.abs(z2 - zoom) > tol.zoom
		out.pan, out.tilt, out.zoom = to_unit(p2), to_unit(t2), z2
	end
	out.moving = out.continuous or target ~= nil or seen
	return out
end

-- Presets, home and tours -------------------------------------------------------------
--
-- A view area's presets are named positions; the one named "home" is its home. A tour
-- is a list of stops (a preset, how long to stay, a speed to go there). They are kept in
-- a file a person can edit:
--
--   unit = degrees                 # of pan and tilt below (or: fraction, of 180 degrees)
--
--   [preset gate]
--   pan = -30
--   tilt = -10
--   zoom = 1.5                     # optional: without it the zoom is held
--   speed = 0.5                    # optional: the speed to go there at
--
--   [tour round]
--   stops = gate 2, yard 3 0.25    # PRESET DWELL_SECONDS [SPEED], ...
--   rounds = 0                     # optional: 0 goes round until stopped (default 1)

local function presets_of(view)
	local p = config.presets[view]
	if not p then
		p = { presets = {}, tours = {} }
		config.presets[view] = p
	end
	return p
end

local PRESET_KEYS = set_of("pan", "tilt", "zoom", "speed")
local TOUR_KEYS = set_of("stops", "rounds")

-- A number of a presets file, or nil.
local function file_number(text)
	local v = tonumber(text)
	if not finite(v) then
		return nil
	end
	return v
end

-- Parses a presets file's text: { presets = {NAME = {pan, tilt, zoom, speed}}, tours =
-- {NAME = {stops = {{preset, dwell, speed}}, rounds}} } with pan and tilt in fractions of
-- 180 degrees, or nil and "name:line: what".
local function parse_presets(text, name)
	local out = { presets = {}, tours = {} }
	local scale = 180 -- degrees unless the file says otherwise
	local section, kind, first
	local n = 0
	local function fail(what)
		return nil, fmt("%s:%d: %s", name, n, what)
	end
	local lines = {}
	for line in (text .. "\n"):gmatch("([^\n]*)\n") do
		lines[#lines + 1] = line
	end
	for _, raw in ipairs(lines) do
		n = n + 1
		local line = raw:gsub("#.*", ""):match("^%s*(.-)%s*$")
		if line ~= "" then
			local skind, sname = line:match("^%[%s*(%a+)%s+([%w_.%-]+)%s*%]$")
			if skind then
				if skind ~= "preset" and skind ~= "tour" then
					return fail(fmt("unknown section '[%s %s]' (known: [preset NAME], [tour NAME])",
						skind, sname))
				end
				local set = skind == "preset" and out.presets or out.tours
				if set[sname] then
					return fail(fmt("%s '%s' given twice", skind, sname))
				end
				set[sname] = skind == "preset" and {} or { stops = {}, rounds = 1 }
				section, kind, first = set[sname], skind, sname
			elseif line:sub(1, 1) == "[" then
				return fail(fmt("bad section '%s' (expected [preset NAME] or [tour NAME])", line))
			else
				local key, value = line:match("^([%w_]+)%s*=%s*(.-)$")
				if not key or value == "" then
					return fail(fmt("expected 'key = value', got '%s'", line))
				end
				if not section then
					if key ~= "unit" then
						return fail(fmt("'%s' outside a section (only 'unit' comes before them)",
							key))
					end
					if not UNITS[value] then
						return fail(fmt("unknown unit '%s' (known: degrees, fraction)", value))
					end
					scale = UNITS[value]
				elseif kind == "preset" then
					if not PRESET_KEYS[key] then
						return fail(fmt("unknown key '%s' in preset '%s' (known: pan, tilt, "
							.. "zoom, speed)", key, first))
					end
					local v = file_number(value)
					if not v then
						return fail(fmt("bad %s '%s': a number expected", key, value))
					end
					if (key == "zoom" and v < 1) or (key == "speed" and v <= 0) then
						return fail(fmt("bad %s '%s': %s", key, value,
							key == "zoom" and "a zoom factor of 1 or more expected"
								or "a speed above 0 expected"))
					end
					section[key] = (key == "pan" or key == "tilt") and v / scale or v
				else
					if key == "rounds" then
						local v = file_number(value)
						if not v or v < 0 or floor(v) ~= v then
							return fail(fmt("bad rounds '%s': a whole number >= 0 expected", value))
						end
						section.rounds = v
					elseif key == "stops" then
						for stop in (value .. ","):gmatch("%s*([^,]-)%s*,") do
							local w = {}
							for word in stop:gmatch("%S+") do
								w[#w + 1] = word
							end
							local dwell, speed = file_number(w[2] or ""), w[3] and file_number(w[3])
							if #w < 2 or #w > 3 or not dwell or dwell < 0
								or (w[3] and (not speed or speed <= 0)) then
								return fail(fmt("bad stop '%s' in tour '%s' (expected 'PRESET "
									.. "DWELL_SECONDS [SPEED]')", stop, first))
							end
							section.stops[#section.stops + 1] = { preset = w[1], dwell = dwell,
								speed = speed }
						end
					else
						return fail(fmt("unknown key '%s' in tour '%s' (known: stops, rounds)",
							key, first))
					end
				end
			end
		end
	end
	for pname, preset in pairs(out.presets) do
		if preset.pan == nil or preset.tilt == nil then
			return nil, fmt("%s: preset '%s' needs a pan and a tilt", name, pname)
		end
	end
	for tname, tour in pairs(out.tours) do
		if #tour.stops == 0 then
			return nil, fmt("%s: tour '%s' has no stops", name, tname)
		end
		for _, stop in ipairs(tour.stops) do
			if not out.presets[stop.preset] then
				return nil, fmt("%s: tour '%s' goes to preset '%s', which the file does not have",
					name, tname, stop.preset)
			end
		end
	end
	return out
end

-- A copy of a view's presets and tours in the script's unit.
local function presets_copy(p)
	local out = { presets = {}, tours = {} }
	for name, preset in pairs(p.presets) do
		out.presets[name] = { pan = to_unit(preset.pan), tilt = to_unit(preset.tilt),
			zoom = preset.zoom, speed = preset.speed }
	end
	for name, tour in pairs(p.tours) do
		local stops = {}
		for i, stop in ipairs(tour.stops) do
			stops[i] = { preset = stop.preset, dwell = stop.dwell, speed = stop.speed }
		end
		out.tours[name] = { stops = stops, rounds = tour.rounds }
	end
	return out
end

--- Reads a view area's presets and tours from a file (they replace those it had). Gives
-- them ({presets = {NAME = {pan, tilt, zoom, speed}}, tours = {NAME = {stops, rounds}}},
-- pan and tilt in the setup's unit), or nil and "file:line: what".
function M.loadPresets(view, file)
	check_view("loadPresets", view)
	if type(file) ~= "string" then
		argerror("loadPresets", 2, "file name expected, got " .. typename(file))
	end
	local f, err = io.open(file, "rb")
	if not f then
		return nil, tostring(err)
	end
	local text = f:read("*a")
	f:close()
	if not text then
		return nil, fmt("%s: read error", file)
	end
	local parsed
	parsed, err = parse_presets(text, file)
	if not parsed then
		return nil, err
	end
	config.presets[view] = parsed
	return presets_copy(parsed)
end

--- A view area's presets and tours, pan and tilt in the setup's unit.
function M.presets(view)
	check_view("presets", view)
	return presets_copy(presets_of(view))
end

local function check_name(fname, n, name)
	if type(name) ~= "string" or not name:find("^[%w_.%-]+$") then
		argerror(fname, n, "a name of letters, digits, '_', '.' or '-' expected, got "
			.. (type(name) == "string" and fmt("'%s'", name) or typename(name)))
	end
	return name
end

--- Keeps a preset: pan and tilt in the setup's unit and a zoom factor, or where the view
-- area points now when they are left out. Gives the preset, or nil and a message.
function M.setPreset(view, name, pan, tilt, zoom, speed)
	check_view("setPreset", view)
	check_name("setPreset", 2, name)
	check_optnumber("setPreset", 3, pan)
	check_optnumber("setPreset", 4, tilt)
	check_optnumber("setPreset", 5, zoom)
	check_optnumber("setPreset", 6, speed)
	if (pan == nil) ~= (tilt == nil) then
		argerror("setPreset", pan == nil and 3 or 4, "a pan and a tilt, or neither, expected")
	end
	local preset
	if pan == nil then
		due()
		local p, t, z = read_position(view)
		if not p then
			return nil, t
		end
		preset = { pan = p, tilt = t, zoom = zoom or z, speed = speed }
	else
		preset = { pan = from_unit(pan), tilt = from_unit(tilt), zoom = zoom, speed = speed }
	end
	presets_of(view).presets[name] = preset
	return presets_copy({ presets = { [name] = preset }, tours = {} }).presets[name]
end

--- Keeps a tour: a list of stops {preset = NAME, dwell = SECONDS, speed = SPEED?} and how
-- many rounds it goes (default 1; 0: until stopped).
function M.setTour(view, name, stops, rounds)
	check_view("setTour", view)
	check_name("setTour", 2, name)
	if type(stops) ~= "table" or #stops == 0 then
		argerror("setTour", 3, "a list of stops expected")
	end
	local list = {}
	for i, stop in ipairs(stops) do
		if type(stop) ~= "table" or type(stop.preset) ~= "string" or not finite(stop.dwell)
			or stop.dwell < 0 or (stop.speed ~= nil and (not finite(stop.speed) or stop.speed <= 0)) then
			argerror("setTour", 3, fmt("stop #%d: {preset = NAME, dwell = SECONDS >= 0, "
				.. "speed = SPEED > 0 or nil} expected", i))
		end
		list[i] = { preset = stop.preset, dwell = stop.dwell, speed = stop.speed }
	end
	if rounds ~= nil and (not integral(rounds) or rounds < 0) then
		argerror("setTour", 4, "a whole number of rounds >= 0 expected")
	end
	presets_of(view).tours[name] = { stops = list, rounds = rounds or 1 }
	return true
end

local function sorted_keys(t)
	local keys = {}
	for k in pairs(t) do
		keys[#keys + 1] = k
	end
	table.sort(keys)
	return keys
end

-- A number as a presets file writes it: as short as gives the same double back.
local function file_text(v)
	for digits = 6, 17 do
		local text = fmt("%." .. digits .. "g", v)
		if tonumber(text) == v then
			return text
		end
	end
	return fmt("%.17g", v)
end

--- Writes a view area's presets and tours to a file, in the setup's unit, for loadPresets.
-- The file is written beside its name and takes the name once whole. Gives true, or nil
-- and a message naming the file.
function M.savePresets(view, file)
	check_view("savePresets", view)
	if type(file) ~= "string" then
		argerror("savePresets", 2, "file name expected, got " .. typename(file))
	end
	local p = presets_of(view)
	local unit = config.scale == 180 and "degrees" or "fraction"
	local lines = {
		fmt("# Presets and tours of view area %d (vantrel.ptz): pan and tilt in %s, zoom as a "
			.. "factor.", view, unit == "degrees" and "degrees" or "fractions of 180 degrees"),
		"unit = " .. unit,
	}
	for _, name in ipairs(sorted_keys(p.presets)) do
		local preset = p.presets[name]
		lines[#lines + 1] = ""
		lines[#lines + 1] = fmt("[preset %s]", name)
		lines[#lines + 1] = "pan = " .. file_text(to_unit(preset.pan))
		lines[#lines + 1] = "tilt = " .. file_text(to_unit(preset.tilt))
		if preset.zoom then
			lines[#lines + 1] = "zoom = " .. file_text(preset.zoom)
		end
		if preset.speed then
			lines[#lines + 1] = "speed = " .. file_text(preset.speed)
		end
	end
	for _, name in ipairs(sorted_keys(p.tours)) do
		local tour = p.tours[name]
		local stops = {}
		for i, stop in ipairs(tour.stops) do
			stops[i] = stop.preset .. " " .. file_text(stop.dwell)
				.. (stop.speed and " " .. file_text(stop.speed) or "")
		end
		lines[#lines + 1] = ""
		lines[#lines + 1] = fmt("[tour %s]", name)
		lines[#lines + 1] = "stops = " .. table.concat(stops, ", ")
		lines[#lines + 1] = "rounds = " .. fmt("%d", tour.rounds)
	end
	local part = file .. ".part"
	local f, err = io.open(part, "wb")
	if not f then
		return nil, fmt("cannot write %s: %s", file, tostring(err))
	end
	local ok, werr = f:write(table.concat(lines, "\n") .. "\n")
	if ok then
		ok, werr = f:flush()
	end
	local closed, cerr = f:close()
	if not ok or not closed then
		os.remove(part)
		return nil, fmt("cannot write %s: %s", file, tostring(werr or cerr))
	end
	local renamed, rerr = os.rename(part, file)
	if not renamed then
		os.remove(part)
		return nil, fmt("cannot write %s: %s", file, tostring(rerr))
	end
	return true
end

local GO_OPTIONS = set_of("speed", "wait", "timeoutMs", "clamp", "upscale")

-- Sends the view area to a preset (internal units) and, asked to, waits until it is there.
local function go_preset(view, name, opts, speed)
	local preset = presets_of(view).presets[name]
	if not preset then
		return nil, fmt("view area %d has no preset '%s'", view, name)
	end
	local pan, tilt, zoom = move_abs(view, preset.pan, preset.tilt, speed or preset.speed,
		preset.zoom, upscale_option(opts), clamp_option(opts))
	if not pan then
		return nil, tilt
	end
	if opts.wait then
		local ok, why = M.waitArrived(view, to_unit(pan), to_unit(tilt), zoom,
			{ timeoutMs = opts.timeoutMs })
		if not ok then
			return nil, fmt("preset '%s': %s", name, why)
		end
	end
	return to_unit(pan), to_unit(tilt), zoom
end

--- Sends the view area to a preset: gives the pan, tilt (setup's unit) and zoom sent, or
-- nil and a message. opts: speed (else the preset's, else the setup's), wait (true: until
-- it is there, within timeoutMs), clamp, upscale.
function M.goPreset(view, name, opts)
	check_view("goPreset", view)
	check_name("goPreset", 2, name)
	opts = check_opts("goPreset", 3, opts)
	check_keys(opts, GO_OPTIONS, "in argument #3 to 'goPreset'")
	check_optnumber("goPreset", 3, opts.speed)
	due()
	return go_preset(view, name, opts, opts.speed)
end

--- Sends the view area home: to its preset "home" (goPreset's options).
function M.goHome(view, opts)
	check_view("goHome", view)
	opts = check_opts("goHome", 2, opts)
	check_keys(opts, GO_OPTIONS, "in argument #2 to 'goHome'")
	due()
	if not presets_of(view).presets.home then
		return nil, fmt("view area %d has no home (a preset named 'home': ptz.setPreset(%d, "
			.. "'home') keeps where it points)", view, view)
	end
	return go_preset(view, "home", opts, opts.speed)
end

local TOUR_OPTIONS = set_of("rounds", "timeoutMs", "onStop", "clamp", "upscale")

--- Goes round a tour: to each stop's preset, waits until it is there, stays its dwell;
-- as many rounds as the tour has (or opts.rounds; 0: until stopped). opts.onStop(info) is
-- called on the way to each stop and on arrival (info: round, preset, event "go" or
-- "arrived", and on arrival pan, tilt, zoom and seconds taken). However it ends (done, a
-- failure, an error or an interruption) the view area is stopped. Gives true and the
-- rounds done, or nil and a message.
function M.tour(view, name, opts)
	check_view("tour", view)
	check_name("tour", 2, name)
	opts = check_opts("tour", 3, opts)
	check_keys(opts, TOUR_OPTIONS, "in argument #3 to 'tour'")
	if opts.onStop ~= nil and type(opts.onStop) ~= "function" then
		raise("bad field 'onStop' in argument #3 to 'tour' (function expected, got "
			.. typename(opts.onStop) .. ")")
	end
	local tour = presets_of(view).tours[name]
	if not tour then
		return nil, fmt("view area %d has no tour '%s'", view, name)
	end
	local rounds = opts.rounds
	if rounds == nil then
		rounds = tour.rounds
	elseif not integral(rounds) or rounds < 0 then
		raise("bad field 'rounds' in argument #3 to 'tour' (a whole number >= 0 expected)")
	end
	local now = clock_fn("now")
	local go = { clamp = opts.clamp, upscale = opts.upscale }
	local function run()
		local round = 0
		repeat
			round = round + 1
			for _, stop in ipairs(tour.stops) do
				if opts.onStop then
					opts.onStop({ round = round, preset = stop.preset, event = "go" })
				end
				local t0 = now()
				local pan, tilt, zoom = go_preset(view, stop.preset, go, stop.speed)
				if not pan then
					return nil, fmt("tour '%s': %s", name, tilt)
				end
				local ok, p, t, z = M.waitArrived(view, pan, tilt, zoom,
					{ timeoutMs = opts.timeoutMs })
				if not ok then
					return nil, fmt("tour '%s': preset '%s': %s", name, stop.preset, p)
				end
				if opts.onStop then
					opts.onStop({ round = round, preset = stop.preset, event = "arrived",
						pan = p, tilt = t, zoom = z, seconds = now() - t0 })
				end
				pause(stop.dwell)
			end
		until rounds > 0 and round >= rounds
		return true, round
	end
	return M.guard(view, run)
end

-- Aiming at a box -------------------------------------------------------------------

local BOX_OPTIONS = set_of("fill", "at", "fov", "speed", "upscale", "clamp")

-- The field of view of a view area at zoom 1, degrees: the call's, else its profile's.
local function fov_of(view, given)
	if given ~= nil then
		if type(given) ~= "table" or not finite(given[1]) or not finite(given[2])
			or given[1] <= 0 or given[2] <= 0 then
			raise("bad field 'fov' in argument #3 to 'zoomToBox' ({horizontal, vertical} "
				.. "degrees above 0 expected)")
		end
		return given[1], given[2]
	end
	local p = config.profiles[view]
	local fov = p and p.profile.fov
	if not fov then
		return nil
	end
	return fov[1], fov[2]
end

--- Turns the view area to the centre of a box in its picture and zooms so that the box
-- fills opts.fill (default 0.5) of the picture across its tighter side. The box is in the
-- window's coordinates, as a detection gives it ({x, y, w, h}: centre from -1 to 1, size
-- with the picture 2 wide); seen where the view points now, or at opts.at ({pan, tilt,
-- zoom}, setup's unit). The field of view at zoom 1 comes from opts.fov ({h, v}, degrees)
-- or the view's profile (characterize.lua measures it). Gives what moveTo gives.
function M.zoomToBox(view, box, opts)
	check_view("zoomToBox", view)
	if type(box) ~= "table" or not finite(box.x) or not finite(box.y) or not finite(box.w)
		or not finite(box.h) or box.w <= 0 or box.h <= 0 then
		argerror("zoomToBox", 2, "a box {x, y, w, h} with w and h above 0 expected")
	end
	opts = check_opts("zoomToBox", 3, opts)
	check_keys(opts, BOX_OPTIONS, "in argument #3 to 'zoomToBox'")
	local fill = opts.fill or 0.5
	if not finite(fill) or fill <= 0 or fill > 1 then
		raise("bad field 'fill' in argument #3 to 'zoomToBox' (a part of the picture, above 0 "
			.. "and at most 1, expected)")
	end
	check_optnumber("zoomToBox", 3, opts.speed)
	local fov_h, fov_v = fov_of(view, opts.fov)
	if not fov_h then
		return nil, fmt("view area %d: no field of view known (give a profile with one, which "
			.. "characterize.lua --fov measures, to ptz.useProfile, or { fov = {H, V} })", view)
	end
	due()
	local pan, tilt, zoom
	if opts.at ~= nil then
		local at = opts.at
		if type(at) ~= "table" or not finite(at[1]) or not finite(at[2]) or not finite(at[3])
			or at[3] < 1 then
			raise("bad field 'at' in argument #3 to 'zoomToBox' ({pan, tilt, zoom} expected)")
		end
		pan, tilt, zoom = from_unit(at[1]), from_unit(at[2]), at[3]
	else
		pan, tilt, zoom = read_position(view)
		if not pan then
			return nil, tilt
		end
	end
	-- The window spans fov / zoom degrees; the box's centre is x of its half width off.
	local half_h, half_v = fov_h / zoom / 2, fov_v / zoom / 2
	local to_pan = pan + box.x * half_h / 180
	local to_tilt = tilt + box.y * half_v / 180
	-- The box spans w / 2 of the window: at zoom z' it fills fill of it.
	local want = math.min(zoom * 2 * fill / box.w, zoom * 2 * fill / box.h)
	local lo, hi = zoom_bounds(view, upscale_option(opts))
	if not lo then
		return nil, hi
	end
	local sent_pan, sent_tilt, sent_zoom = move_abs(view, to_pan, to_tilt, opts.speed,
		clamp(want, lo, hi), upscale_option(opts), clamp_option(opts))
	return sent_in_unit(sent_pan, sent_tilt, sent_zoom)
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

-- A range {min, max} given in units of which scale make a fraction of 180 degrees.
local function check_range(fname, name, r, scale)
	if type(r) ~= "table" or not finite(r[1]) or not finite(r[2]) or r[1] > r[2] then
		raise(fmt("bad %s to '%s' ({min, max} with min <= max expected)", name, fname))
	end
	scale = scale or config.scale
	return { r[1] / scale, r[2] / scale }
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
	pan = function(v, c) return check_range("setup", "field 'pan'", v, c.scale) end,
	tilt = function(v, c) return check_range("setup", "field 'tilt'", v, c.scale) end,
	ranges = function(v, c)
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
				pan = r.pan ~= nil and check_range("setup", "field 'ranges.pan'", r.pan, c.scale)
					or nil,
				tilt = r.tilt ~= nil and check_range("setup", "field 'ranges.tilt'", r.tilt, c.scale)
					or nil,
			}
		end
		return out
	end,
	upscale = function(v) return v and true or false end,
	poll = function(v) return check_setup_number("poll", v) end,
	speed = function(v) return check_setup_number("speed", v) end,
	tolerance = function(v, c)
		return tolerance_table(v, c.tolerance, "field 'tolerance' to 'setup'", c.scale)
	end,
	-- Taken before the others, whose angles are in it.
	unit = function(v)
		if not UNITS[v] then
			raise(fmt("bad field 'unit' to 'setup' ('degrees' or 'fraction' expected, got %s)",
				type(v) == "string" and fmt("'%s'", v) or typename(v)))
		end
		return v
	end,
	clamp = function(v) return v and true or false end,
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
		unit = "fraction",
		scale = 1,
		clamp = false,
		profiles = {},
		limits = {}, -- per view area: speed, hi, plain as kept, and at, when the first was
		sent = {},
		deadlines = {},
		any_deadline = false,
		presets = {},
	}
end

--- Replaces the whole configuration; fields left out take their defaults.
function M.setup(opts)
	opts = check_opts("setup", 1, opts)
	check_keys(opts, SETUP_FIELDS, "to 'setup'")
	local c = fresh_config()
	if opts.unit ~= nil then
		c.unit = SETUP_FIELDS.unit(opts.unit)
		c.scale = UNITS[c.unit]
	end
	for name, convert in pairs(SETUP_FIELDS) do
		if opts[name] ~= nil and name ~= "unit" then
			c[name] = convert(opts[name], c)
		end
	end
	config = c
	return M
end

--- Sets the pan and tilt range of one view area, in the setup's unit (nil for an axis:
-- the default range).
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
