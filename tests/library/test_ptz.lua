-- test_ptz.lua - unit tests of lua/vantrel/ptz.lua against the fake camera, in plain Lua
--
--   lua5.4 tests/library/test_ptz.lua SOURCE_DIR [NAME_PATTERN]
--
-- Runs unchanged in Lua 5.1 to 5.4 and LuaJIT.

local top = arg[1] or "."
package.path = top .. "/lua/?.lua;" .. top .. "/tests/library/?.lua;" .. package.path

local Fake = require "fake_camera"
local ptz = require "vantrel.ptz"

local ABS, CONT = Fake.moveType.ABS, Fake.moveType.CONT
local unpack = table.unpack or unpack
local function pack(...)
	return { n = select("#", ...), ... }
end

local runner = require "runner"
local test = runner.test

local function fmtv(v)
	if type(v) == "string" then
		return string.format("%q", v)
	end
	return tostring(v)
end

local function eq(got, want, what)
	if got ~= want then
		error(string.format("%s: got %s, want %s", what or "value", fmtv(got), fmtv(want)), 2)
	end
end

local function near(got, want, tol, what)
	if type(got) ~= "number" or math.abs(got - want) > tol then
		error(string.format("%s: got %s, want %s +- %g", what or "value", fmtv(got), fmtv(want),
			tol), 2)
	end
end

local function matches(s, pattern, what)
	if type(s) ~= "string" or not s:find(pattern) then
		error(string.format("%s: %s does not match %q", what or "text", fmtv(s), pattern), 2)
	end
end

-- The arguments of the one move sent since the fake was made.
local function only_move(cam)
	local moves = cam:calls_of("move")
	eq(#moves, 1, "number of moves")
	return unpack(moves[1].args, 1, moves[1].args.n)
end

local function fresh(opts)
	local cam = Fake.new()
	opts = opts or {}
	opts.api, opts.sleep, opts.now = cam.api, cam.sleep, cam.now
	ptz.setup(opts)
	return cam
end

-- stop ---------------------------------------------------------------------

test("stop sends CONT zeros and asks nothing first", function()
	local cam = fresh()
	cam:view(2).max_speed = -1.0 -- a failing speed query must not block a stop
	eq(ptz.stop(2), true, "stop result")
	eq(#cam.calls, 1, "calls")
	local view, pan, pt, tilt, tt, zoom, zt, speed = only_move(cam)
	eq(view, 2, "view")
	eq(pan, 0.0); eq(tilt, 0.0); eq(zoom, 0.0); eq(speed, 0.0, "speed")
	eq(pt, CONT); eq(tt, CONT); eq(zt, CONT, "zoom type")
end)

test("stop ends a continuous move in the fake", function()
	local cam = fresh()
	assert(ptz.continuous(1, 1.0, 0.0))
	cam:advance(0.5)
	local moving = cam:view(1).pan
	near(moving, 0.25, 1e-9, "pan after half a second")
	ptz.stop(1)
	cam:advance(1.0)
	eq(cam:view(1).pan, moving, "pan after stop")
end)

-- moveBy and moveTo -----------------------------------------------------------

test("moveBy goes relative to getPosition, within the range or clamped to it when asked", function()
	-- { start pan, start tilt, dpan, dtilt, setup, want pan, want tilt, moveBy options }
	-- A want pan that is a string: refused, with a message matching it.
	local clamped = { clamp = true }
	local cases = {
		{ 0.1, -0.1, 0.2, 0.05, nil, 0.3, -0.05 },
		{ 0.9, 0.4, 0.5, 0.5, nil, 1.0, 0.5, clamped }, -- default range pan [-1, 1], tilt [-0.5, 0.5]
		{ -0.9, -0.4, -0.5, -0.5, nil, -1.0, -0.5, clamped },
		{ 0.0, 0.0, 0.5, 0.5, { pan = { -0.25, 0.25 }, tilt = { -0.1, 0.2 } }, 0.25, 0.2, clamped },
		{ 0.0, 0.0, -0.5, -0.5, { pan = { -0.25, 0.25 }, tilt = { -0.1, 0.2 } }, -0.25, -0.1, clamped },
		{ 0.0, 0.0, 0.5, 0.5, { ranges = { [1] = { pan = { 0, 0.3 } } } }, 0.3, 0.5, clamped },
		{ 0.3, 0.0, 0.0, 0.0, { pan = { -0.1, 0.1 } }, 0.1, 0.0, clamped }, -- outside: brought back in
		{ 0.0, 0.0, 0.5, 0.5, { pan = { -0.25, 0.25 }, clamp = true }, 0.25, 0.5 }, -- setup's clamp
		-- Refused: nothing sent.
		{ 0.9, 0.0, 0.5, 0.0, nil, "^pan 1%.4 %(252 degrees%) is outside the pan range of view area 1 %(%-1 %(%-180 degrees%) to 1 %(180 degrees%)%): not sent" },
		{ 0.0, 0.4, 0.0, 0.2, nil, "^tilt 0%.6 .* outside the tilt range" },
		{ 0.3, 0.0, 0.0, 0.0, { pan = { -0.1, 0.1 } }, "^pan 0%.3 .* outside" },
		{ 0.0, 0.0, 0.5, 0.0, { pan = { -0.25, 0.25 }, clamp = true }, "outside", nil, { clamp = false } },
	}
	for i, c in ipairs(cases) do
		local cam = fresh(c[5])
		cam:view(1).pan, cam:view(1).tilt = c[1], c[2]
		local pan, tilt = ptz.moveBy(1, c[3], c[4], nil, c[8])
		if type(c[6]) == "string" then
			eq(pan, nil, "case " .. i .. " refused")
			matches(tilt, c[6], "case " .. i .. " message")
			eq(#cam:calls_of("move"), 0, "case " .. i .. " nothing sent")
		else
			near(pan, c[6], 1e-12, "case " .. i .. " result pan")
			near(tilt, c[7], 1e-12, "case " .. i .. " result tilt")
			local view, mpan, pt, mtilt, tt, zoom, zt = only_move(cam)
			eq(view, 1)
			eq(mpan, pan, "case " .. i .. " pan sent")
			eq(mtilt, tilt, "case " .. i .. " tilt sent")
			eq(pt, ABS); eq(tt, ABS)
			eq(zt, CONT, "zoom held"); eq(zoom, 0.0, "zoom held")
		end
	end
end)

test("setRange sets one view area's range", function()
	local cam = fresh()
	ptz.setRange(3, { -0.2, 0.2 })
	eq(select(2, ptz.range(3)), 0.2, "pan max of view 3")
	eq(select(4, ptz.range(3)), 0.5, "tilt max of view 3 (default)")
	eq(select(2, ptz.range(1)), 1.0, "pan max of view 1 (default)")
	cam:view(3).pan = 0.1
	eq(ptz.moveBy(3, 0.5, 0, nil, { clamp = true }), 0.2, "clamped pan")
	eq(ptz.moveBy(3, 0.5, 0), nil, "refused outside the range")
end)

test("moveBy arrives where it should in the fake", function()
	local cam = fresh()
	cam:view(1).pan, cam:view(1).tilt = -0.2, 0.1
	assert(ptz.moveBy(1, 0.3, -0.15, 0.5))
	cam:advance(2.0)
	near(cam:view(1).pan, 0.1, 1e-9, "pan")
	near(cam:view(1).tilt, -0.05, 1e-9, "tilt")
	eq(cam:view(1).zoom, 1.0, "zoom untouched")
end)

test("moveTo sends ABS, refuses a target outside the range unless clamping", function()
	local cam = fresh()
	local pan, tilt = ptz.moveTo(1, 1.7, -0.2, 0.4)
	eq(pan, nil, "refused")
	matches(tilt, "^pan 1%.7 %(306 degrees%) is outside the pan range of view area 1")
	eq(#cam:calls_of("move"), 0, "nothing sent")
	pan, tilt = ptz.moveTo(1, 1.7, -0.2, 0.4, nil, { clamp = true })
	eq(pan, 1.0); eq(tilt, -0.2)
	local _, mpan, pt, mtilt, tt, _, zt, speed = only_move(cam)
	eq(mpan, 1.0); eq(mtilt, -0.2); eq(pt, ABS); eq(tt, ABS); eq(zt, CONT); eq(speed, 0.4)
	eq(#cam:calls_of("getPosition"), 0, "no position read")

	-- With a zoom factor: one move, zoom ABS within the limits.
	cam = fresh()
	local z
	pan, tilt, z = ptz.moveTo(1, 0.2, 0.1, nil, 9.0, { upscale = false })
	eq(pan, nil, "a zoom beyond the limit is refused")
	matches(tilt, "^zoom 9x is outside the zoom range of view area 1 %(1x to 3x, without upscaling%)")
	eq(#cam:calls_of("move"), 0, "nothing sent")
	pan, tilt, z = ptz.moveTo(1, 0.2, 0.1, nil, 9.0, { upscale = false, clamp = true })
	eq(pan, 0.2); eq(tilt, 0.1); eq(z, 3.0, "zoom clamped to the limit without upscaling")
	local zoom
	_, mpan, pt, mtilt, tt, zoom, zt = only_move(cam)
	eq(pt, ABS); eq(tt, ABS); eq(zt, ABS); eq(zoom, 3.0)
	cam = fresh()
	cam:view(1).zoom_up = -1.0
	local ok, err = ptz.moveTo(1, 0.2, 0.1, nil, 2.0)
	eq(ok, nil); matches(err, "zoom limit")
	eq(#cam:calls_of("move"), 0, "no move without a zoom limit")
end)

-- speeds -----------------------------------------------------------------------

test("speeds are clamped to getMaxSpeed", function()
	-- { max speed, wanted, sent }
	local cases = {
		{ 0.5, nil, 0.5 },
		{ 0.5, 0.3, 0.3 },
		{ 0.5, 2.0, 0.5 },
		{ 1.0, nil, 1.0 },
		{ 2.5, nil, 1.0 }, -- the default speed is full speed, within the maximum
		{ 2.5, 2.0, 2.0 },
		{ 0.0099945068359375, 1.0, 0.0099945068359375 },
	}
	for i, c in ipairs(cases) do
		for _, call in ipairs({
			function() return ptz.moveTo(1, 0, 0, c[2]) end,
			function() return ptz.moveBy(1, 0, 0, c[2]) end,
			function() return ptz.zoomTo(1, 2.0, c[2]) end,
			function() return ptz.continuous(1, 0.5, 0, 0, c[2]) end,
			function() return ptz.steer(1, 0.5, 0, 2.0, c[2]) end,
		}) do
			local cam = fresh()
			cam:view(1).max_speed = c[1]
			assert(call())
			local speed = select(8, only_move(cam))
			eq(speed, c[3], "case " .. i .. " speed")
		end
	end
end)

test("setup's speed is the default speed", function()
	local cam = fresh({ speed = 0.25 })
	assert(ptz.moveTo(1, 0, 0))
	eq(select(8, only_move(cam)), 0.25, "speed")
end)

test("a move to a position refuses a speed that cannot get there", function()
	-- 0.5 / 65536 is the least speed that does not reach the camera as 0.
	local positioning = {
		{ "moveTo", function(speed) return ptz.moveTo(1, 0.2, 0, speed) end },
		{ "moveTo with zoom", function(speed) return ptz.moveTo(1, 0.2, 0, speed, 2.0) end },
		{ "moveBy", function(speed) return ptz.moveBy(1, 0.2, 0, speed) end },
		{ "zoomTo", function(speed) return ptz.zoomTo(1, 2.0, speed) end },
		{ "steer with zoom", function(speed) return ptz.steer(1, 0.5, 0, 2.0, speed) end },
	}
	for _, speed in ipairs({ 0.0, -0.5, 0.4 / 65536 }) do
		for _, call in ipairs(positioning) do
			local cam = fresh()
			local r = pack(call[2](speed))
			local what = call[1] .. " at speed " .. speed
			eq(r.n, 2, what .. ": number of results")
			eq(r[1], nil, what)
			matches(r[2], "cannot take view area 1 anywhere", what)
			eq(#cam.calls, 0, what .. ": calls to the camera")
		end
	end
	-- setup's speed counts the same.
	local cam = fresh({ speed = 0 })
	eq(ptz.moveTo(1, 0.2, 0), nil, "setup speed 0")
	eq(#cam.calls, 0, "calls with setup speed 0")
	-- The least speed the camera sees as more than 0 is sent.
	cam = fresh()
	assert(ptz.zoomTo(1, 2.0, 0.5 / 65536))
	eq(select(8, only_move(cam)), 0.5 / 65536, "least speed")
	-- Continuous moves at speed 0 hold still, as a stop does: they are sent.
	for _, call in ipairs({
		function() return ptz.continuous(1, 0.5, 0, 0, -1.0) end,
		function() return ptz.steer(1, 0.5, 0, nil, -1.0) end,
	}) do
		cam = fresh()
		assert(call())
		eq(select(8, only_move(cam)), 0.0, "continuous speed")
	end
end)

-- zoomTo and steer ---------------------------------------------------------------

test("zoomTo refuses a factor outside the zoom limits, or clamps it when asked", function()
	-- { with upscaling, without, factor, opts, setup, sent }
	local cases = {
		{ 6.0, 3.0, 2.0, nil, nil, 2.0 },
		{ 6.0, 3.0, 10.0, nil, nil, 6.0 },
		{ 6.0, 3.0, 0.5, nil, nil, 1.0 },
		{ 6.0, 3.0, -4.0, nil, nil, 1.0 },
		{ 6.0, 3.0, 10.0, { upscale = false }, nil, 3.0 },
		{ 6.0, 3.0, 2.5, { upscale = false }, nil, 2.5 },
		{ 6.0, 3.0, 10.0, nil, { upscale = false }, 3.0 },
		{ 6.0, 3.0, 10.0, { upscale = true }, { upscale = false }, 6.0 },
		{ 6.0, 8.0, 10.0, { upscale = false }, nil, 6.0 }, -- never beyond the upscaled limit
		{ 6.0, 0.5, 2.0, { upscale = false }, nil, 1.0 }, -- stream wider than the image
		{ 274.2857208251953, 3.0, 1000.0, nil, nil, 274.2857208251953 },
	}
	for i, c in ipairs(cases) do
		-- As asked: a factor outside the limits is refused, nothing sent.
		local cam = fresh(c[5])
		cam:view(1).zoom_up, cam:view(1).zoom_plain = c[1], c[2]
		local z, err = ptz.zoomTo(1, c[3], nil, c[4])
		if c[6] == c[3] then
			eq(z, c[6], "case " .. i .. " result")
			eq(#cam:calls_of("move"), 1, "case " .. i .. " sent")
		else
			eq(z, nil, "case " .. i .. " refused")
			matches(err, "^zoom %-?[0-9.]+x is outside the zoom range of view area 1 %(1x to "
				.. "[0-9.]+x.*give { clamp = true }", "case " .. i .. " message")
			eq(#cam:calls_of("move"), 0, "case " .. i .. " nothing sent")
		end
		-- With clamp, per call and in setup: clamped.
		for _, how in ipairs({ "call", "setup" }) do
			local opts, setup = {}, {}
			for k, v in pairs(c[4] or {}) do
				opts[k] = v
			end
			for k, v in pairs(c[5] or {}) do
				setup[k] = v
			end
			if how == "call" then
				opts.clamp = true
			else
				setup.clamp = true
			end
			cam = fresh(setup)
			cam:view(1).zoom_up, cam:view(1).zoom_plain = c[1], c[2]
			z = ptz.zoomTo(1, c[3], nil, opts)
			eq(z, c[6], "case " .. i .. " clamped by the " .. how)
			local _, pan, pt, tilt, tt, zoom, zt = only_move(cam)
			eq(zoom, c[6], "case " .. i .. " zoom sent")
			eq(zt, ABS); eq(pt, CONT); eq(tt, CONT); eq(pan, 0.0); eq(tilt, 0.0)
		end
	end
	-- Within a read-back's tolerance of the limit: taken as the limit, not refused.
	local cam = fresh()
	eq(ptz.zoomTo(1, 6.0 + ptz.zoomTolerance(6.0) / 2), 6.0, "a hair above the limit")
	eq(ptz.zoomTo(1, 1.0 - 1e-6), 1.0, "a hair below 1")
	eq(#cam:calls_of("move"), 2)
	eq(select(2, pcall(ptz.zoomTo, 1, 2, nil, { clmap = true })):match("unknown field 'clmap'")
		~= nil, true, "a misspelt option raises")
end)

test("zoomTo reaches the factor in the fake", function()
	local cam = fresh()
	assert(ptz.zoomTo(1, 2.0))
	cam:advance(2.0)
	near(cam:view(1).zoom, 2.0, 1e-9, "zoom")
end)

test("steer sends CONT pan and tilt with an ABS zoom in one move", function()
	local cam = fresh({ upscale = false })
	eq(ptz.steer(1, 2.0, -0.25, 5.0, 0.5), 3.0, "zoom sent")
	local _, pan, pt, tilt, tt, zoom, zt, speed = only_move(cam)
	eq(pan, 1.0, "pan clamped to [-1, 1]"); eq(pt, CONT)
	eq(tilt, -0.25); eq(tt, CONT)
	eq(zoom, 3.0); eq(zt, ABS); eq(speed, 0.5)

	cam = fresh()
	eq(ptz.steer(1, -3.0, 0.5), true, "no zoom")
	_, pan, _, _, _, zoom, zt = only_move(cam)
	eq(pan, -1.0); eq(zoom, 0.0); eq(zt, CONT, "zoom held")
	eq(#cam:calls_of("getMaxZoomFactorWithUpscaling"), 0, "no zoom query without a zoom")
end)

test("moves keep the view's limits and ask again only when they may have changed", function()
	local cam = fresh({ upscale = false })
	local function asked()
		return #cam:calls_of("getMaxZoomFactorWithoutUpscaling") + #cam:calls_of("getMaxSpeed")
			+ #cam:calls_of("getMaxZoomFactorWithUpscaling")
	end
	local function steer(zoom)
		return ptz.steer(1, 0.1, 0, zoom or 5.0, 1.0)
	end
	local function speed_sent()
		local moves = cam:calls_of("move")
		return moves[#moves].args[8]
	end
	local v = cam:view(1)
	-- Each case: what happens, then the limits asked for so far (of three per asking),
	-- the zoom and the speed the last move sent.
	local cases = {
		{ "the first move asks for all three", function() return steer() end, 3, 3.0, 1.0 },
		{ "the next ones within the interval ask nothing", function()
			v.zoom_plain, v.max_speed = 2.0, 0.5
			steer(); cam:advance(29.9); return steer() end, 3, 3.0, 1.0 },
		{ "a script's query asks, and its answer is kept", function()
			eq((ptz.getMaxZoomFactorWithoutUpscaling(1)), 2.0, "query")
			eq((ptz.getMaxSpeed(1)), 0.5, "query")
			return steer() end, 5, 2.0, 0.5 },
		{ "zoomRange asks for both zoom limits", function()
			v.zoom_plain, v.zoom_up = 2.5, 2.2
			eq(select(2, ptz.zoomRange(1)), 2.2, "range")
			return steer() end, 7, 2.2, 0.5 },
		{ "the interval passed: all three are asked again", function()
			v.zoom_plain, v.zoom_up, v.max_speed = 4.0, 6.0, 0.8
			cam:advance(30.1); return steer() end, 10, 4.0, 0.8 },
		{ "a refused move: the next one asks again", function()
			v.max_speed = 0.0
			eq(ptz.getMaxSpeed(1), 0.0, "query")
			eq(steer(), nil, "refused")
			v.max_speed, v.zoom_plain = 1.0, 3.0
			return steer() end, 14, 3.0, 1.0 },
		{ "a failed answer is not kept", function()
			v.zoom_plain = -1.0
			eq((ptz.getMaxZoomFactorWithoutUpscaling(1)), nil, "failed")
			v.zoom_plain = 3.5
			return steer() end, 16, 3.5, 1.0 },
	}
	for _, c in ipairs(cases) do
		eq(c[2](), c[4], c[1] .. ": zoom sent")
		eq(asked(), c[3], c[1] .. ": limits asked")
		eq(speed_sent(), c[5], c[1] .. ": speed sent")
	end

	-- An interval of 0 asks for every move, as does a host without a clock.
	cam = fresh({ upscale = false, limitInterval = 0 })
	steer(); steer()
	eq(asked(), 6, "interval 0")
	cam = Fake.new()
	ptz.setup({ api = cam.api, sleep = cam.sleep, upscale = false })
	steer(); steer()
	eq(asked(), 6, "no clock")
end)

test("continuous clamps values to [-1, 1]", function()
	local cam = fresh()
	assert(ptz.continuous(1, -5, 0.5, 7))
	local _, pan, pt, tilt, tt, zoom, zt = only_move(cam)
	eq(pan, -1.0); eq(tilt, 0.5); eq(zoom, 1.0)
	eq(pt, CONT); eq(tt, CONT); eq(zt, CONT)
end)

-- failure values ---------------------------------------------------------------------

test("failure values become nil, message and no move is sent", function()
	-- { field to break, value, call, message pattern }
	local cases = {
		{ "width", -1.0, function() return ptz.getViewAreaWidth(1) end, "stream width of view area 1" },
		{ "max_speed", -1.0, function() return ptz.getMaxSpeed(1) end, "maximum speed of view area 1" },
		{ "zoom_up", -1.0, function() return ptz.getMaxZoomFactorWithUpscaling(1) end, "getMaxZoomFactorWithUpscaling failed" },
		{ "zoom_plain", -1.0, function() return ptz.getMaxZoomFactorWithoutUpscaling(1) end, "getMaxZoomFactorWithoutUpscaling failed" },
		{ "position_fails", true, function() return ptz.position(1) end, "position of view area 1 unknown" },
		{ "position_fails", true, function() return ptz.moveBy(1, 0.1, 0) end, "getPosition failed" },
		{ "max_speed", -1.0, function() return ptz.moveBy(1, 0.1, 0) end, "getMaxSpeed failed" },
		{ "max_speed", -1.0, function() return ptz.moveTo(1, 0.1, 0) end, "getMaxSpeed failed" },
		{ "max_speed", 0.0, function() return ptz.moveTo(1, 0.1, 0) end, "maximum speed of view area 1 is 0" },
		{ "max_speed", -0.1999969482421875, function() return ptz.continuous(1, 0.1, 0) end, "allows no motion" },
		{ "max_speed", -1.0, function() return ptz.zoomTo(1, 2) end, "getMaxSpeed failed" },
		{ "zoom_up", -1.0, function() return ptz.zoomTo(1, 2) end, "zoom limit of view area 1" },
		{ "zoom_up", 1.0, function() return ptz.zoomTo(1, 2) end, "view area 1 cannot zoom %(zoom limit 1%)" },
		{ "zoom_plain", -1.0, function() return ptz.zoomTo(1, 2, nil, { upscale = false }) end, "without upscaling" },
		{ "zoom_up", -1.0, function() return ptz.steer(1, 0, 0, 2) end, "getMaxZoomFactorWithUpscaling failed" },
		{ "max_speed", -1.0, function() return ptz.steer(1, 0, 0) end, "getMaxSpeed failed" },
		{ "zoom_up", -1.0, function() return ptz.zoomRange(1) end, "zoom limit" },
		{ "position_fails", true, function() return ptz.waitSettled(1) end, "position of view area 1" },
	}
	for i, c in ipairs(cases) do
		local cam = fresh()
		cam:view(1)[c[1]] = c[2]
		local r = pack(c[3]())
		eq(r.n, 2, "case " .. i .. " number of results")
		eq(r[1], nil, "case " .. i .. " first result")
		matches(r[2], c[4], "case " .. i .. " message")
		eq(#cam:calls_of("move"), 0, "case " .. i .. " moves sent")
	end
end)

test("successful queries give the module's values", function()
	local cam = fresh()
	local v = cam:view(1)
	v.width, v.max_speed, v.zoom_up, v.zoom_plain = 0.0, 0.5, 6.0, 2.74285888671875
	v.pan, v.tilt, v.zoom = 0.5, -0.25, 1.71429443359375
	eq(ptz.getViewAreaWidth(1), 0.0, "width 0 is an answer, not a failure")
	eq(ptz.getMaxSpeed(1), 0.5)
	eq(ptz.getMaxZoomFactorWithUpscaling(1), 6.0)
	eq(ptz.getMaxZoomFactorWithoutUpscaling(1), 2.74285888671875)
	local pan, tilt, zoom = ptz.position(1)
	eq(pan, 0.5); eq(tilt, -0.25); eq(zoom, 1.71429443359375)
	local lo, hi = ptz.zoomRange(1, { upscale = false })
	eq(lo, 1.0); eq(hi, 2.74285888671875)
end)

-- waitSettled ----------------------------------------------------------------------

test("waitSettled returns once the position has stayed still for stableMs", function()
	local cam = fresh()
	assert(ptz.moveTo(1, 0.5, 0.0, 1.0)) -- 0.5 at 0.5 per second: arrives at t = 1
	local ok, pan = ptz.waitSettled(1, 0.001, 300, 5000)
	eq(ok, true, "settled")
	near(pan, 0.5, 1e-9, "settled pan")
	-- Arrival at 1.0 s, then 300 ms of stillness, measured at 50 ms polls.
	if cam.t < 1.3 - 1e-9 or cam.t > 1.45 then
		error("settled at " .. cam.t .. " s, expected 1.3 to 1.45 s")
	end
end)

test("waitSettled gives up on a timeout while the view keeps moving", function()
	local cam = fresh()
	assert(ptz.continuous(1, 0.2, 0))
	local ok, why = ptz.waitSettled(1, 0.001, 200, 1500)
	eq(ok, nil)
	matches(why, "view area 1 did not settle within 1500 ms", "reason")
	near(cam.t, 1.5, 0.06, "gave up at")
end)

test("waitSettled is not fooled by slow motion above the tolerance", function()
	local cam = fresh()
	-- 0.004 per second: under the tolerance between two polls, over it within stableMs.
	cam:view(1).pan_rate = 0.004
	assert(ptz.continuous(1, 1.0, 0))
	local ok = ptz.waitSettled(1, 0.001, 500, 3000)
	eq(ok, nil, "slow drift is not settled")
end)

test("waitSettled with a table of tolerances and its defaults", function()
	local cam = fresh({ stableMs = 100, timeoutMs = 400 })
	assert(ptz.continuous(1, 0, 0, 1.0, 0.01)) -- zoom creeps 0.02 per second
	eq(ptz.waitSettled(1, { zoom = 0.1 }), true, "zoom within its tolerance")
	assert(ptz.continuous(1, 0, 0, 1.0, 1.0)) -- 2.0 per second
	local t0 = cam.t
	local ok, why = ptz.waitSettled(1, { zoom = 0.1 })
	eq(ok, nil)
	matches(why, "within 400 ms")
	near(cam.t - t0, 0.4, 0.06, "default timeout")
end)

test("waitSettled fails when the position goes away mid-wait", function()
	local cam = fresh()
	assert(ptz.continuous(1, 0.2, 0))
	local calls = 0
	local sleep = cam.sleep
	ptz.setup({ api = cam.api, now = cam.now, sleep = function(s)
		sleep(s)
		calls = calls + 1
		if calls == 3 then
			cam:view(1).position_fails = true
		end
	end })
	local ok, why = ptz.waitSettled(1, 0.001, 200, 5000)
	eq(ok, nil)
	matches(why, "getPosition failed")
end)

-- waitArrived -----------------------------------------------------------------------

test("waitArrived waits for the target, where a slow move reads as settled", function()
	local cam = fresh()
	-- At 0.002 of full speed the pan creeps 0.001 per second: still, to waitSettled.
	assert(ptz.moveTo(1, 0.3, 0, 0.002))
	eq(ptz.waitSettled(1), true, "a slow move reads as settled")
	local t0 = cam.t
	local ok, why = ptz.waitArrived(1, 0.3, 0, nil, { timeoutMs = 2000 })
	eq(ok, nil, "a slow move has not arrived")
	matches(why, "^view area 1 did not arrive within 2000 ms %(left: pan %+0%.29%d%d %(%+5%d%.%d%d degrees%)%)$")
	near(cam.t - t0, 2.0, 0.06, "gave up at")

	cam = fresh()
	assert(ptz.moveTo(1, 0.3, -0.1)) -- 0.3 at 0.5 per second
	local pan, tilt, zoom
	ok, pan, tilt, zoom = ptz.waitArrived(1, 0.3, -0.1)
	eq(ok, true, "arrived")
	near(pan, 0.3, 0.002, "pan"); near(tilt, -0.1, 0.002, "tilt"); eq(zoom, 1.0, "zoom")
	-- Within the default tolerance (0.002) from 0.596 s, seen at the next 50 ms poll.
	if cam.t < 0.596 or cam.t > 0.65 then
		error("arrived at " .. cam.t .. " s, expected 0.596 to 0.65 s")
	end
	eq(ptz.waitArrived(1, 0.3, -0.1), true, "already there")
end)

test("waitArrived checks only the axes it is given", function()
	-- { move, target pan, tilt, zoom, arrival from, to (s) }
	local cases = {
		-- Pan keeps moving; the zoom gets to 2 at 2.0 per second.
		{ function() return ptz.steer(1, 0.5, 0, 2.0) end, nil, nil, 2.0, 0.5, 0.55 },
		-- Tilt needs 0.8 s; pan is there after 0.2 s.
		{ function() return ptz.moveTo(1, 0.1, 0.4) end, 0.1, nil, nil, 0.196, 0.25 },
		{ function() return ptz.moveTo(1, 0.1, 0.4) end, nil, 0.4, nil, 0.796, 0.85 },
	}
	for i, c in ipairs(cases) do
		local cam = fresh()
		assert(c[1]())
		eq(ptz.waitArrived(1, c[2], c[3], c[4]), true, "case " .. i)
		if cam.t < c[5] or cam.t > c[6] then
			error(string.format("case %d: arrived at %.3f s, expected %.3f to %.3f s", i, cam.t,
				c[5], c[6]))
		end
	end
end)

test("waitArrived names what is left, and fails without a position", function()
	local cam = fresh()
	assert(ptz.moveTo(1, 0.5, -0.25, 0.1, 3.0))
	local ok, why = ptz.waitArrived(1, 0.5, -0.25, 3.0, { timeoutMs = 500 })
	eq(ok, nil)
	matches(why, "within 500 ms %(left: pan %+0%.4%d+ %(%+8%d%.%d%d degrees%), "
		.. "tilt %-0%.2%d+ %(%-4%d%.%d%d degrees%), zoom %+1%.%d+%)$", "three axes left")
	-- A tolerance table: pan and tilt may stay far off, the zoom not.
	ok, why = ptz.waitArrived(1, 0.5, -0.25, 3.0, { tolerance = { pan = 1, tilt = 1 }, timeoutMs = 0 })
	matches(why, "within 0 ms %(left: zoom %+%d%.%d+%)$", "only the zoom left")

	cam:view(1).position_fails = true
	ok, why = ptz.waitArrived(1, 0.5, nil, nil)
	eq(ok, nil)
	matches(why, "position of view area 1 unknown")
	cam:view(1).position_fails = false
	local reads = 0
	local get = cam.api.getPosition
	cam.api.getPosition = function(v)
		reads = reads + 1
		return reads < 3 and get(v) or {}
	end
	ok, why = ptz.waitArrived(1, 0.5, nil, nil)
	eq(ok, nil)
	matches(why, "getPosition failed", "position gone mid-wait")
end)

test("zoom factors read back compare within the tolerance given with the limits", function()
	-- The fake reads the zoom back as the module does: 3x reads 2.9996.
	local cam = fresh()
	local v = cam:view(1)
	v.quantise_zoom = true
	local limit, ltol = ptz.getMaxZoomFactorWithUpscaling(1)
	eq(limit, 6.0, "limit"); eq(ltol, ptz.zoomTolerance(6.0), "tolerance of the limit")
	local plain, ptol = ptz.getMaxZoomFactorWithoutUpscaling(1)
	eq(plain, 3.0, "limit without upscaling"); eq(ptol, ptz.zoomTolerance(3.0))
	for _, upscale in ipairs({ true, false }) do
		cam = fresh({ upscale = upscale })
		cam:view(1).quantise_zoom = true
		local lo, hi, tol = ptz.zoomRange(1)
		eq(lo, 1.0); eq(tol, ptz.zoomTolerance(hi), "zoomRange's tolerance")
		local sent = assert(ptz.zoomTo(1, 100, nil, { clamp = true }))
		eq(sent, hi, "zoomed to the limit")
		local ok, _, _, z = ptz.waitArrived(1, nil, nil, sent, { tolerance = 0 })
		eq(ok, true, "arrived at the limit within the zoom's own tolerance")
		if z >= hi then
			error(string.format("the limit %g read back as %.17g: the fake does not round", hi, z))
		end
		if z < hi - tol then
			error(string.format("the limit %g read back as %.17g, beyond the tolerance %g", hi, z, tol))
		end
	end
	-- The bound holds from wide to the limit, for small and large limits.
	for _, limit in ipairs({ 1.279998779296875, 4.0, 6.0, 274.2857208251953 }) do
		cam = fresh()
		v = cam:view(1)
		v.quantise_zoom, v.zoom_up = true, limit
		for _, f in ipairs({ 0, 0.1, 0.25, 0.5, 0.77, 0.9, 1 }) do
			local z = 1 + (limit - 1) * f
			v.zoom = z
			local _, _, read = ptz.position(1)
			if math.abs(read - z) > ptz.zoomTolerance(z) then
				error(string.format("limit %g: %.17g reads %.17g, more than %g off", limit, z, read,
					ptz.zoomTolerance(z)))
			end
		end
	end
end)

test("setup takes a tolerance table for waitSettled and waitArrived", function()
	-- zoom creeps 0.02 per second: within a zoom tolerance of 0.1, not of the pan's 0.002.
	local cam = fresh({ tolerance = { zoom = 0.1 }, stableMs = 100, timeoutMs = 400 })
	assert(ptz.continuous(1, 0, 0, 1.0, 0.01))
	eq(ptz.waitSettled(1), true, "zoom within the zoom tolerance")
	assert(ptz.continuous(1, 0.04, 0, 0, 1.0)) -- pan 0.02 per second
	eq(ptz.waitSettled(1), nil, "pan keeps the default tolerance")

	cam = fresh({ tolerance = { pan = 0.05 } })
	assert(ptz.moveTo(1, 0.3, 0))
	eq(ptz.waitArrived(1, 0.3, 0), true)
	-- Within 0.05 of 0.3 from 0.5 s.
	near(cam.t, 0.5, 0.051, "arrived within the pan tolerance")
end)

-- guard -------------------------------------------------------------------------------

-- The last move of a view area and whether the head stays where it is.
local function at_rest(cam, view, what)
	local last
	for _, c in ipairs(cam:calls_of("move")) do
		if c.args[1] == view then
			last = c.args
		end
	end
	if last then
		eq(last[2] == 0 and last[3] == CONT and last[4] == 0 and last[5] == CONT and last[6] == 0
			and last[7] == CONT, true, what .. ": the last move is a stop")
	end
	local v = cam:view(view)
	local pan, tilt, zoom = v.pan, v.tilt, v.zoom
	cam:advance(0.5)
	eq(v.pan == pan and v.tilt == tilt and v.zoom == zoom, true, what .. ": the head is at rest")
end

test("guard stops the view however its function ends", function()
	local cam = fresh()
	local a, b, n = ptz.guard(1, function(x, y)
		assert(ptz.continuous(1, 0.5, 0))
		return x + y, nil, "three"
	end, 1, 2)
	eq(a, 3); eq(b, nil); eq(n, "three", "results")
	at_rest(cam, 1, "returned")

	cam = fresh()
	local line
	local ok, err = pcall(ptz.guard, { 1, 2 }, function()
		assert(ptz.continuous(1, 0.5, 0)); assert(ptz.continuous(2, 0, 0.5))
		line = debug.getinfo(1, "l").currentline; error("lost the object")
	end)
	eq(ok, false)
	local where = debug.getinfo(1, "S").short_src
	eq(err, where .. ":" .. line .. ": lost the object", "the error goes on as raised")
	at_rest(cam, 1, "error, view 1")
	at_rest(cam, 2, "error, view 2")

	-- A stop that fails does not hide the error.
	cam = fresh()
	ok, err = pcall(ptz.guard, 1, function()
		cam.api.move = nil
		error({ code = 7 })
	end)
	eq(ok, false); eq(type(err), "table"); eq(err.code, 7, "error object")
end)

test("guard leaves no moment where an interruption escapes without a stop", function()
	if jit then
		jit.off() -- hooks see every instruction only in the interpreter
	end
	local count_to_end, count_to_return
	local function run(interrupt_at)
		local cam = fresh()
		local n, done = 0, false
		local function body()
			assert(ptz.continuous(1, 0.5, 0))
			ptz.sleep(0.01)
			assert(ptz.moveTo(1, -0.01, 0.01))
			assert(ptz.waitArrived(1, -0.01, 0.01))
			assert(ptz.continuous(1, 0, 0.3))
			count_to_return = count_to_return or n
		end
		local ok, err = pcall(function()
			-- As the host does on Ctrl-C: a hook raises at the next instruction.
			if interrupt_at then
				debug.sethook(function()
					debug.sethook()
					if not done then
						error("interrupted!")
					end
				end, "", interrupt_at)
			else
				debug.sethook(function() n = n + 1 end, "", 1)
			end
			ptz.guard(1, body)
			done = true -- what comes after the guard is the test's own
		end)
		debug.sethook()
		count_to_end = count_to_end or n
		if not ok then
			matches(err, "interrupted!$", "interrupted at " .. interrupt_at)
		end
		at_rest(cam, 1, "interrupted at " .. tostring(interrupt_at))
	end
	run(nil)
	-- Every instruction around the start and the end of the guarded function, some between.
	local points = {}
	for i = 1, 300 do
		points[#points + 1] = i
	end
	for i = 1, 60 do
		points[#points + 1] = math.floor(count_to_end * i / 61)
	end
	for i = count_to_return - 50, count_to_end + 5 do
		points[#points + 1] = i
	end
	for _, at in ipairs(points) do
		run(at)
	end
end)

-- where the functions come from ------------------------------------------------------

-- profiles and predictions ------------------------------------------------------

local scratch = os.tmpname()

-- A profile file with the lines given; its name.
local function profile_file(text)
	local f = assert(io.open(scratch, "w"))
	f:write(text)
	f:close()
	return scratch
end

-- The fake's head: pan and tilt at 0.5 per second, no dynamics.
local IDEAL = "pan_rate = 0.5\ntilt_rate = 0.5\n"

test("useProfile refuses a bad file naming the line, and needs the position and the zoom limit", function()
	local cam = fresh()
	local ok, err = ptz.useProfile(1, profile_file("pan_rate = 0.5\n\npan_accel = fast\n"))
	eq(ok, nil)
	eq(err, scratch .. ":3: bad pan_accel 'fast': expected a number greater than 0", "message")
	ok, err = ptz.useProfile(1, scratch .. ".missing")
	eq(ok, nil)
	matches(err, "%.missing: cannot open: ", "a missing file")

	cam:view(1).position_fails = true
	ok, err = ptz.useProfile(1, profile_file(IDEAL))
	eq(ok, nil)
	matches(err, "position of view area 1 unknown", "without a position")
	cam:view(1).position_fails = false
	cam:view(1).zoom_up = -1.0
	ok, err = ptz.useProfile(1, profile_file(IDEAL))
	eq(ok, nil)
	matches(err, "zoom limit of view area 1 unknown", "without a zoom limit")
	-- None was taken: predict has nothing to go by.
	local raised, why = pcall(ptz.predict, 1, 0)
	eq(raised, false)
	matches(why, "view area 1 has no profile %(give one with ptz.useProfile%)", "no profile")
end)

test("useProfile gives the profile with its defaults; without a file, or after setup, it is gone", function()
	local cam = fresh()
	local p = assert(ptz.useProfile(1, profile_file("pan_rate = 0.4\ncommand_latency = 0.3\n")))
	eq(p.pan_rate, 0.4); eq(p.command_latency, 0.3); eq(p.tilt_rate, 0.5, "default rate")
	eq(p.report_delay, 0, "default delay"); eq(p.pan_accel, math.huge, "unlimited")
	eq(p.rate_follows_zoom, false)
	assert(ptz.predict(1, 0))
	eq(ptz.useProfile(1), true, "dropped")
	eq(pcall(ptz.predict, 1, 0), false, "no profile after dropping it")
	assert(ptz.useProfile(1, profile_file(IDEAL)))
	ptz.setup({ api = cam.api, sleep = cam.sleep, now = cam.now })
	eq(pcall(ptz.predict, 1, 0), false, "no profile after setup")
end)

test("predict follows the moves the library sends", function()
	local cam = fresh()
	cam:view(1).pan, cam:view(1).tilt = -0.1, 0.05
	assert(ptz.useProfile(1, profile_file(IDEAL)))
	-- ABS at half speed: 0.25 per second.
	assert(ptz.moveTo(1, 0.3, -0.05, 0.5))
	-- The targets as the module sends them, in steps of 1/65536.
	local cases = { { 0, -0.1, 0.05 }, { 0.2, -0.05, 0.0 }, { 0.4, 0.0, -0.05 },
		{ 5, 19661 / 65536, -3277 / 65536 } }
	for _, c in ipairs(cases) do
		local pan, tilt, zoom = ptz.predict(1, c[1])
		near(pan, c[2], 1e-9, c[1] .. " s ahead: pan")
		near(tilt, c[3], 2e-5, c[1] .. " s ahead: tilt")
		near(zoom, 1, 1e-9, "zoom held")
	end
	cam:advance(0.4)
	near(cam:view(1).pan, 0.0, 1e-9, "the fake went where predicted")
	near((ptz.predict(1, 0.2)), 0.05, 1e-9, "pan 0.2 s on")
	-- A continuous move and a stop, through continuous, steer and stop.
	assert(ptz.continuous(1, -1, 0))
	near((ptz.predict(1, 0.1)), -0.05, 1e-9, "continuous left at 0.5 per second")
	assert(ptz.steer(1, 0.5, 0))
	near((ptz.predict(1, 0.1)), 0.025, 1e-9, "steered right at 0.25 per second")
	ptz.stop(1)
	near((ptz.predict(1, 1)), 0.0, 1e-9, "stopped")
end)

test("predict holds a move back by the latency, and each reading anchors the model", function()
	local cam = fresh()
	assert(ptz.useProfile(1, profile_file(IDEAL .. "command_latency = 0.2\n")))
	assert(ptz.continuous(1, 1, 0)) -- 0.5 per second, from 0.2 s on in the model
	near((ptz.predict(1, 0.1)), 0.0, 1e-9, "not started 0.1 s on")
	near((ptz.predict(1, 0.3)), 0.05, 1e-9, "started 0.3 s on")
	-- The fake has no latency: it reads 0.05 at 0.1 s, where the model stood still. The
	-- model comes to the reading, to within what a reading resolves (1e-6).
	local READ = 2e-6
	cam:advance(0.1)
	near((ptz.predict(1, 0)), 0.05, READ, "now: the reading")
	near((ptz.predict(1, 0.2)), 0.1, READ, "0.2 s on: from the reading, moving from 0.2 s")
	-- A reading no older than the publishing interval agrees with a moving model.
	cam:advance(0.2) -- the model reads 0.1 at 0.3 s, moving since 0.2 s
	local agreed = ptz.predict(1, 0)
	near(agreed, 0.15, READ, "the model agrees with the fake again")
	cam:view(1).pan = cam:view(1).pan - 0.005 -- as read 10 ms late
	eq((ptz.predict(1, 0)), agreed, "a reading 10 ms old changes nothing")
	-- As read 40 ms late, 15 ms more than a reading may be old (publishInterval 0.025).
	cam:view(1).pan = cam:view(1).pan - 0.015
	near((ptz.predict(1, 0)), 0.1425, READ, "one 40 ms old moves the model by 15 ms")
	-- Moves the library did not send show in the readings alone: the model, still running
	-- on, comes back to the stopped pan as though read 25 ms late.
	local types = cam.api.moveType
	cam.api.move(1, 0, types.CONT, 0.2, types.ABS, 0, types.CONT, 1.0)
	cam:advance(0.2)
	local pan, tilt = ptz.predict(1, 0.1)
	near(pan, cam:view(1).pan + 0.0125 + 0.05, READ, "pan: from the reading, running on")
	near(tilt, cam:view(1).tilt, READ, "tilt: where it was read")
end)

test("a reading at rest moves where the model rests, and takes up no slack", function()
	local cam = fresh()
	assert(ptz.useProfile(1, profile_file(IDEAL .. "pan_backlash = 1\n")))
	assert(ptz.moveTo(1, 0.1, 0))
	cam:advance(1)
	cam:view(1).pan = 0.101 -- read a little beyond where the model arrived
	near((ptz.predict(1, 1)), 0.101, 2e-6, "rests at the reading")
	-- Back down: a reversal, so the slack of 1 degree (1 / 180) is taken up first.
	assert(ptz.moveTo(1, 0.05, 0))
	near((ptz.predict(1, 0.05)), 0.101 - 0.025 + 1 / 180, 2e-6, "down, after the slack")
end)

test("until the drive has gone its slack one way, predict and status give the places either side", function()
	local cam = fresh()
	local B = 1 / 180 -- the slack of 1 degree
	assert(ptz.useProfile(1, profile_file(IDEAL .. "pan_backlash = 1\n")))
	-- At rest nothing is in doubt but the side: the bounds are the place itself.
	local _, _, _, bounds = ptz.predict(1, 1)
	eq(bounds.pan[1], 0); eq(bounds.pan[2], 0, "at rest")
	eq(bounds.tilt, nil, "tilt has no slack")
	-- A short run, less than the slack: the head may have taken it up, or not moved at all.
	assert(ptz.continuous(1, 0.5, 0, 0, nil, { duration = 0.01 })) -- 0.25 per second
	local st = assert(ptz.status(1))
	near(st.stopsAt.pan, 0.0025, 1e-9, "stops where the model goes")
	near(st.stopsBetween.pan[1], 0, 1e-9, "or where it stood, the slack still to take")
	near(st.stopsBetween.pan[2], 0.0025, 1e-9)
	ptz.sleep(0.05) -- which stops the move at its deadline
	local pan
	pan, _, _, bounds = ptz.predict(1, 0)
	near(pan, 0.0025, 2e-6, "the fake's head went without slack")
	assert(bounds and bounds.pan, "a run shorter than the slack leaves the side unknown")
	-- A longer run one way takes up the slack whichever side it was on: known from then on.
	assert(ptz.continuous(1, 1, 0, 0, nil, { duration = 0.1 }))
	pan, _, _, bounds = ptz.predict(1, 0.05)
	near(pan, 0.0025 + 0.025, 2e-6, "the model: no slack")
	near(bounds.pan[1], 0.0025 + 0.025 - (B - 0.0025), 2e-6, "the rest of the slack to take")
	ptz.sleep(0.2)
	pan, _, _, bounds = ptz.predict(1, 0)
	eq(bounds, nil, "known after the drive went the slack")
	near(pan, cam:view(1).pan, 2e-6)
	-- A reversal now takes the whole slack, and nothing is in doubt.
	assert(ptz.moveTo(1, 0, 0))
	local back
	back, _, _, bounds = ptz.predict(1, 0.05)
	near(back, pan - 0.025 + B, 2e-6, "down, after the slack")
	eq(bounds, nil)
	eq(ptz.status(1).stopsBetween, nil, "status: nothing in doubt")
	-- A move to a place arrives there with the slack on its side, however short.
	assert(ptz.useProfile(1, profile_file(IDEAL .. "pan_backlash = 1\ntilt_backlash = 1\n")))
	assert(ptz.moveTo(1, 0.001, 0.001))
	st = assert(ptz.status(1))
	eq(st.stopsBetween.pan[1], st.stopsBetween.pan[2], "the same place either side")
	cam:advance(0.5)
	eq(select(4, ptz.predict(1, 0)), nil, "known after the move arrived")
end)

test("predict looks a report delay further, and needs a position", function()
	local cam = fresh()
	assert(ptz.useProfile(1, profile_file(IDEAL .. "report_delay = 0.1\n")))
	assert(ptz.continuous(1, 1, 0))
	-- What getPosition shows starts 0.1 s late: the head itself moves now.
	near((ptz.predict(1, 0)), 0.0, 1e-9, "now")
	near((ptz.predict(1, 0.1)), 0.05, 1e-9, "0.1 s on")
	cam:view(1).position_fails = true
	local ok, err = ptz.predict(1, 0.1)
	eq(ok, nil)
	matches(err, "position of view area 1 unknown")
end)

-- degrees and ranges ----------------------------------------------------------------

test("with unit = 'degrees' every angle the library takes and gives is in degrees", function()
	local cam = fresh({ unit = "degrees" })
	cam:view(1).pan, cam:view(1).tilt = 0.25, -0.1
	-- { what, function giving values, the values wanted }
	local cases = {
		{ "position", function() return ptz.position(1) end, { 45, -18, 1 } },
		{ "range", function() return ptz.range(1) end, { -180, 180, -90, 90 } },
		{ "moveTo", function() return ptz.moveTo(1, 30, -10) end, { 30, -10 } },
		{ "moveBy from the target of the move under way", function() return ptz.moveBy(1, 15, 5) end,
			{ 45, -5 } },
		{ "waitArrived", function() return ptz.waitArrived(1, 45, -5) end, { true, 45, -5, 1 } },
		{ "setRange", function() ptz.setRange(1, { -90, 90 }, { -45, 10 }) return ptz.range(1) end,
			{ -90, 90, -45, 10 } },
	}
	for _, c in ipairs(cases) do
		local got = pack(c[2]())
		for i, want in ipairs(c[3]) do
			if type(want) == "number" then
				near(got[i], want, 1e-9, c[1] .. " #" .. i)
			else
				eq(got[i], want, c[1] .. " #" .. i)
			end
		end
	end
	-- What reached the module: fractions of 180 degrees.
	local moves = cam:calls_of("move")
	near(moves[1].args[2], 30 / 180, 1e-15, "moveTo's pan sent"); near(moves[1].args[4], -10 / 180, 1e-15)
	near(moves[2].args[2], 45 / 180, 1e-15, "moveBy's pan sent")
	-- A target beyond the range is refused in degrees; the setup's range and tolerance are degrees too.
	local ok, err = ptz.moveTo(1, 95, 0)
	eq(ok, nil); matches(err, "^pan 95 degrees is outside the pan range of view area 1 %(%-90 degrees to 90 degrees%)")
	fresh({ unit = "degrees", pan = { -45, 45 }, tolerance = { pan = 1 } })
	near(select(2, ptz.range(1)), 45, 1e-12, "setup's pan range in degrees")
	cam = fresh({ unit = "degrees", tolerance = 1 })
	cam:view(1).pan = 0.5 / 180
	eq(ptz.waitArrived(1, 0, nil, nil, { timeoutMs = 0 }), true, "within 1 degree")
	cam:view(1).pan = 1.5 / 180
	eq(ptz.waitArrived(1, 0, nil, nil, { timeoutMs = 0 }), nil, "not within 1 degree")
	ok, err = pcall(ptz.setup, { unit = "radians" })
	eq(ok, false); matches(err, "bad field 'unit' to 'setup' %('degrees' or 'fraction' expected, got 'radians'%)")
end)

test("moveBy goes from where the head is going, not where it is read on the way", function()
	-- { what happens after moveTo(0.4, 0) at half speed and 0.2 s, dpan, want pan sent }
	local cases = {
		{ "still on its way", function() end, 0.1, 0.5 },
		{ "arrived", function(cam) cam:advance(2) end, 0.1, 0.5 },
		{ "stopped on the way", function() ptz.stop(1) end, 0.1, 0.15 },
		{ "a continuous move since", function() ptz.continuous(1, 0, 0) end, 0.1, 0.15 },
		{ "zoomed since: pan and tilt held", function() ptz.zoomTo(1, 2) end, 0.1, 0.15 },
	}
	for _, c in ipairs(cases) do
		local cam = fresh()
		assert(ptz.moveTo(1, 0.4, 0, 0.5))
		cam:advance(0.2) -- 0.25 per second: at 0.05
		c[2](cam)
		local pan = assert(ptz.moveBy(1, c[3], 0))
		near(pan, c[4], 1e-9, c[1])
	end
end)

-- move status ------------------------------------------------------------------------

test("status without a profile: moving while a move is under way or the readings change", function()
	local cam = fresh()
	local st = assert(ptz.status(1))
	eq(st.moving, false, "at rest"); eq(st.target, nil); eq(st.continuous, false)
	eq(st.pan, 0); eq(st.zoom, 1)
	assert(ptz.moveTo(1, 0.2, 0.1, nil, 2))
	cam:advance(0.1)
	st = assert(ptz.status(1))
	eq(st.moving, true, "on its way")
	eq(st.target.pan, 0.2); eq(st.target.tilt, 0.1); eq(st.target.zoom, 2)
	cam:advance(2)
	st = assert(ptz.status(1))
	eq(st.moving, false, "arrived"); eq(st.target, nil, "no target left")
	near(st.pan, 0.2, 1e-9, "where")
	assert(ptz.continuous(1, 0.5, 0, 0, nil, { duration = 1 }))
	st = assert(ptz.status(1))
	eq(st.moving, true); eq(st.continuous, true); near(st.stopIn, 1, 1e-9, "seconds left")
	ptz.stop(1)
	-- Moved by someone else: status reads twice, a poll interval apart.
	cam:view(1).axes.pan = { type = CONT, value = 0.5, speed = 1 }
	st = assert(ptz.status(1))
	eq(st.moving, true, "readings differ")
	cam:view(1).axes.pan = nil
	eq(assert(ptz.status(1)).moving, false, "readings agree")
	cam:view(1).position_fails = true
	local ok, err = ptz.status(1)
	eq(ok, nil); matches(err, "position of view area 1 unknown")
end)

test("status with a profile says where and when the head will stop", function()
	local cam = fresh()
	assert(ptz.useProfile(1, profile_file(IDEAL)))
	local st = assert(ptz.status(1))
	eq(st.moving, false); eq(st.stopsIn, 0)
	-- 0.3 at 0.5 per second: 0.6 s.
	assert(ptz.moveTo(1, 0.3, 0))
	cam:advance(0.2)
	st = assert(ptz.status(1))
	eq(st.moving, true)
	near(st.stopsIn, 0.4, 2e-3, "stops in")
	near(st.stopsAt.pan, 19661 / 65536, 1e-9, "stops at the target sent")
	-- A continuous move with a duration stops at its deadline: 0.25 per second for 0.5 s.
	cam = fresh()
	assert(ptz.useProfile(1, profile_file(IDEAL)))
	assert(ptz.continuous(1, 0.5, 0, 0, nil, { duration = 0.5 }))
	st = assert(ptz.status(1))
	near(st.stopsIn, 0.5, 2e-3, "stops at the deadline")
	near(st.stopsAt.pan, 0.125, 1e-3, "where the deadline leaves it")
	-- Below the minimum speed of the profile nothing moves.
	cam = fresh()
	assert(ptz.useProfile(1, profile_file(IDEAL .. "pan_min_speed = 5\n")))
	local ok, warning = ptz.continuous(1, 0.02, 0)
	eq(ok, true)
	matches(warning, "^view area 1: pan at 2%% is below the minimum speed of 5%% %(its profile%): that axis will not move$")
	eq(assert(ptz.status(1)).moving, false, "the model does not move it either")
	eq(select(2, ptz.continuous(1, 0.1, 0)), nil, "no warning above it")
	eq(select(2, ptz.steer(1, 0.02, 0)) ~= nil, true, "steer warns too")
end)

test("a continuous move with a duration is stopped at the library's next call or sleep", function()
	-- { what, what the script does after continuous(0.5, 0) for 0.3 s, want the stop at t }
	local cases = {
		{ "sleeping through it", function() ptz.sleep(1) end, 0.3 },
		{ "a call after it", function(cam) cam:advance(0.5) ptz.position(1) end, 0.5 },
		{ "waiting through it", function() ptz.waitSettled(1, nil, 100, 2000) end, 0.3 },
	}
	for _, c in ipairs(cases) do
		local cam = fresh()
		assert(ptz.continuous(1, 0.5, 0, 0, nil, { duration = 0.3 }))
		c[2](cam)
		local moves = cam:calls_of("move")
		eq(#moves, 2, c[1] .. ": moves")
		eq(moves[2].args[8], 0.0, c[1] .. ": a stop")
		near(moves[2].t, c[3], 1e-6, c[1] .. ": when")
	end
	-- A move sent before the deadline replaces the continuous one: no stop of the library's.
	local cam = fresh()
	assert(ptz.steer(1, 0.5, 0, nil, nil, { duration = 0.3 }))
	assert(ptz.continuous(1, 0.2, 0))
	ptz.sleep(1)
	eq(#cam:calls_of("move"), 2, "no stop after a new move")
	local ok, err = pcall(ptz.continuous, 1, 0.5, 0, 0, nil, { duration = -1 })
	eq(ok, false); matches(err, "bad field 'duration' in argument #6 to 'continuous'")
end)

-- presets, home and tours ----------------------------------------------------------

local PRESETS = [[
# presets of the yard camera
unit = degrees

[preset home]
pan = 0
tilt = 0

[preset gate]
pan = -30
tilt = -9
zoom = 1.5

[preset yard]   # the far corner
pan = 45
tilt = -18
speed = 0.25

[tour round]
stops = gate 1, yard 0.5 1, home 0
rounds = 2
]]

test("presets and tours are read from a file a person writes, or refused naming the line", function()
	fresh()
	local p = assert(ptz.loadPresets(1, profile_file(PRESETS)))
	near(p.presets.gate.pan, -30 / 180, 1e-15, "pan in the setup's unit")
	eq(p.presets.gate.zoom, 1.5); eq(p.presets.home.zoom, nil, "zoom held"); eq(p.presets.yard.speed, 0.25)
	eq(#p.tours.round.stops, 3); eq(p.tours.round.rounds, 2)
	eq(p.tours.round.stops[2].preset, "yard"); eq(p.tours.round.stops[2].dwell, 0.5)
	eq(p.tours.round.stops[2].speed, 1)
	-- { text, message }
	local cases = {
		{ "[preset a]\npan = 1\ntilt = x\n", ":3: bad tilt 'x': a number expected$" },
		{ "[preset a]\npan = 1\n", ": preset 'a' needs a pan and a tilt$" },
		{ "pan = 1\n", ":1: 'pan' outside a section %(only 'unit' comes before them%)$" },
		{ "unit = radians\n", ":1: unknown unit 'radians' %(known: degrees, fraction%)$" },
		{ "[place a]\n", ":1: unknown section '%[place a%]'" },
		{ "[preset a]\npan = 0\ntilt = 0\nheight = 2\n", ":4: unknown key 'height' in preset 'a'" },
		{ "[preset a]\npan = 0\ntilt = 0\n[preset a]\n", ":4: preset 'a' given twice$" },
		{ "[preset a]\npan = 0\ntilt = 0\nzoom = 0.5\n", ":4: bad zoom '0.5': a zoom factor of 1 or more expected$" },
		{ "[preset a]\npan = 0\ntilt = 0\n[tour t]\nstops = a\n", ":5: bad stop 'a' in tour 't'" },
		{ "[preset a]\npan = 0\ntilt = 0\n[tour t]\nstops = a 1, b 2\n", ": tour 't' goes to preset 'b', which the file does not have$" },
		{ "[preset a]\npan = 0\ntilt = 0\n[tour t]\nrounds = 1.5\n", ":5: bad rounds '1.5'" },
		{ "just words\n", ":1: expected 'key = value', got 'just words'$" },
	}
	for i, c in ipairs(cases) do
		local ok, err = ptz.loadPresets(1, profile_file(c[1]))
		eq(ok, nil, "case " .. i)
		matches(err, "^" .. scratch:gsub("%p", "%%%0") .. c[2], "case " .. i)
	end
	local ok, err = ptz.loadPresets(1, scratch .. ".missing")
	eq(ok, nil); matches(err, "%.missing")
	eq(ptz.presets(1).presets.gate.zoom, 1.5, "a bad file leaves the presets as they were")
end)

test("goPreset and goHome move to a preset, savePresets writes what loadPresets reads", function()
	local cam = fresh({ unit = "degrees" })
	assert(ptz.loadPresets(1, profile_file(PRESETS)))
	local pan, tilt, zoom = assert(ptz.goPreset(1, "gate", { wait = true }))
	near(pan, -30, 1e-12); near(tilt, -9, 1e-12); eq(zoom, 1.5)
	near(cam:view(1).pan, -30 / 180, 0.002, "arrived")
	local _, _, _, _, _, _, _, speed = unpack(cam:calls_of("move")[1].args)
	eq(speed, 1.0, "the setup's speed")
	assert(ptz.goPreset(1, "yard"))
	eq(cam:calls_of("move")[2].args[8], 0.25, "the preset's speed")
	assert(ptz.goPreset(1, "yard", { speed = 0.5 }))
	eq(cam:calls_of("move")[3].args[8], 0.5, "the call's speed")
	eq(select(2, ptz.goPreset(1, "nowhere")), "view area 1 has no preset 'nowhere'")
	assert(ptz.goHome(1, { wait = true }))
	near(cam:view(1).pan, 0, 0.002, "home")
	-- A preset outside the range is refused like any target.
	ptz.setRange(1, { -20, 20 })
	matches(select(2, ptz.goPreset(1, "gate")), "outside the pan range")
	-- Kept where the view points, saved, read back.
	cam = fresh({ unit = "degrees" })
	cam:view(1).pan, cam:view(1).tilt, cam:view(1).zoom = 0.1, -0.05, 2
	eq(select(2, ptz.goHome(1)), "view area 1 has no home (a preset named 'home': ptz.setPreset(1, 'home') keeps where it points)")
	local here = assert(ptz.setPreset(1, "here"))
	near(here.pan, 18, 1e-12); near(here.tilt, -9, 1e-12); eq(here.zoom, 2)
	assert(ptz.setPreset(1, "home", 0, 0, 1))
	assert(ptz.setTour(1, "t", { { preset = "here", dwell = 2 }, { preset = "home", dwell = 1, speed = 0.5 } }, 3))
	local file = scratch .. ".presets"
	assert(ptz.savePresets(1, file))
	fresh()
	local back = assert(ptz.loadPresets(1, file))
	near(back.presets.here.pan, 0.1, 1e-15, "in fractions once read with the default setup")
	eq(back.presets.here.zoom, 2); eq(back.tours.t.rounds, 3); eq(back.tours.t.stops[2].speed, 0.5)
	os.remove(file)
	local ok, err = ptz.savePresets(1, scratch .. ".no/such/dir")
	eq(ok, nil); matches(err, "^cannot write .*%.no/such/dir: ")
end)

test("a tour visits its stops in turn and stops the view however it ends", function()
	local cam = fresh({ unit = "degrees" })
	assert(ptz.loadPresets(1, profile_file(PRESETS)))
	local seen = {}
	local ok, rounds = ptz.tour(1, "round", { onStop = function(info)
		seen[#seen + 1] = info.event .. " " .. info.preset
	end })
	eq(ok, true); eq(rounds, 2)
	eq(table.concat(seen, ", "), "go gate, arrived gate, go yard, arrived yard, go home, arrived home, "
		.. "go gate, arrived gate, go yard, arrived yard, go home, arrived home")
	local moves = cam:calls_of("move")
	eq(moves[#moves].args[8], 0.0, "the last move is a stop")
	eq(moves[2].args[8], 1, "the stop's speed over the preset's")
	-- Interrupted in a dwell, as the host raises Ctrl-C in a sleep: stopped, the error goes on.
	cam = fresh({ unit = "degrees" })
	assert(ptz.loadPresets(1, profile_file(PRESETS)))
	local sleep = cam.sleep
	ptz.setup({ api = cam.api, now = cam.now, unit = "degrees", sleep = function(s)
		sleep(s)
		if cam.t > 1.5 then
			error("interrupted!", 0)
		end
	end })
	assert(ptz.loadPresets(1, profile_file(PRESETS)))
	local raised, err = pcall(ptz.tour, 1, "round", { rounds = 0 })
	eq(raised, false); eq(err, "interrupted!")
	moves = cam:calls_of("move")
	eq(moves[#moves].args[8], 0.0, "stopped after the interruption")
	-- A preset it cannot reach: nil and the reason, and stopped.
	cam = fresh({ unit = "degrees", pan = { -20, 20 } })
	assert(ptz.loadPresets(1, profile_file(PRESETS)))
	ok, err = ptz.tour(1, "round")
	eq(ok, nil); matches(err, "^tour 'round': pan %-30 degrees is outside")
	eq(select(2, ptz.tour(1, "none")), "view area 1 has no tour 'none'")
end)

-- aiming at a box -------------------------------------------------------------------

test("zoomToBox centres a box and zooms it to fill a part of the picture", function()
	-- { box, fill, want pan, tilt (degrees), zoom } seen at pan 10, tilt 0, zoom 2; fov 60 x 40 at 1x
	local cases = {
		{ { x = 0, y = 0, w = 0.5, h = 0.2 }, 0.5, 10, 0, 4 },
		{ { x = 0.5, y = -0.5, w = 0.5, h = 0.5 }, 0.5, 17.5, -5, 4 }, -- window 30 x 20 degrees
		{ { x = 0, y = 0, w = 0.2, h = 0.8 }, 0.5, 10, 0, 2.5 },      -- the height is tighter
		{ { x = 0, y = 0, w = 0.1, h = 0.1 }, 0.5, 10, 0, 6 },        -- the zoom limit
		{ { x = 0, y = 0, w = 1.6, h = 1.6 }, 0.5, 10, 0, 1.25 },
	}
	for i, c in ipairs(cases) do
		local cam = fresh({ unit = "degrees" })
		cam:view(1).pan, cam:view(1).zoom = 10 / 180, 2
		local pan, tilt, zoom = assert(ptz.zoomToBox(1, c[1], { fill = c[2], fov = { 60, 40 } }))
		near(pan, c[3], 1e-9, "case " .. i .. " pan"); near(tilt, c[4], 1e-9, "case " .. i .. " tilt")
		near(zoom, c[5], 1e-9, "case " .. i .. " zoom")
	end
	-- The field of view from the profile; without one, nil and how to get one.
	local cam = fresh()
	local ok, err = ptz.zoomToBox(1, { x = 0, y = 0, w = 1, h = 1 })
	eq(ok, nil); matches(err, "no field of view known")
	assert(ptz.useProfile(1, profile_file(IDEAL .. "fov = 60 40\npan_range = -0.5 0.5\n")))
	local _, _, zoom = assert(ptz.zoomToBox(1, { x = 0, y = 0, w = 0.5, h = 0.5 }))
	eq(zoom, 2, "from the profile's field of view")
	near(select(2, ptz.range(1)), 0.5, 0, "the profile's limits are the view's range")
	cam:view(1).pan = 0.45
	ok, err = ptz.zoomToBox(1, { x = 1, y = 0, w = 0.5, h = 0.5 })
	eq(ok, nil); matches(err, "outside the pan range")
	ok = ptz.zoomToBox(1, { x = 1, y = 0, w = 0.5, h = 0.5 }, { clamp = true })
	eq(ok, 0.5, "clamped when asked")
end)

test("useProfile says so when given a camera description", function()
	fresh()
	local ok, err = ptz.useProfile(1, profile_file("[view 1]\npan_rate = 0.5\n"))
	eq(ok, nil)
	matches(err, ":1: expected 'key = value', got '%[view 1%]' %(.* is a camera description, not a profile: give the file characterize.lua wrote")
	local p = assert(ptz.useProfile(1, profile_file(IDEAL .. "fov = 60 40\ntilt_range = -0.25 0.5\n")))
	eq(p.fov[1], 60); eq(p.tilt_range[1], -0.25)
end)

test("functions and the host's clock are looked up at call time", function()
	local cam = Fake.new()
	ptz.setup() -- globals, and vantrel.sleep / vantrel.now
	local ok, err = pcall(ptz.stop, 1)
	eq(ok, false)
	matches(err, "no 'moveType'", "without globals")
	for k, v in pairs(cam.api) do
		_G[k] = v
	end
	ok, err = pcall(ptz.waitSettled, 1)
	eq(ok, false)
	matches(err, "no sleep function", "without vantrel.sleep")
	vantrel = { sleep = cam.sleep, now = cam.now }
	eq(ptz.stop(1), true)
	eq(#cam:calls_of("move"), 1, "move found as a global")
	eq(ptz.waitSettled(1, 0.001, 100, 1000), true, "settles on the host's clock")
	if cam.t < 0.1 then
		error("the host's sleep was not used")
	end
	eq(ptz.now(), cam.t, "now")
	for k in pairs(cam.api) do
		_G[k] = nil
	end
	vantrel = nil
	ok, err = pcall(ptz.moveTo, 1, 0, 0)
	eq(ok, false)
	matches(err, "no 'moveType' with ABS and CONT in the globals", "after the globals went away")
end)

test("an injected table wins over the globals", function()
	local cam, other = Fake.new(), Fake.new()
	_G.move = other.api.move
	_G.moveType = other.api.moveType
	ptz.setup({ api = cam.api })
	ptz.stop(1)
	_G.move, _G.moveType = nil, nil
	eq(#cam:calls_of("move"), 1, "injected")
	eq(#other:calls_of("move"), 0, "globals")
	cam.api.move = nil
	local ok, err = pcall(ptz.stop, 1)
	eq(ok, false)
	matches(err, "no function 'move' in the table given to setup")
end)

-- misuse ---------------------------------------------------------------------------

test("bad arguments raise errors in Lua's own form at the caller", function()
	fresh()
	local nan = 0 / 0
	local cases = {
		{ function() ptz.stop() end, "bad argument #1 to 'stop' %(number expected, got nil%)" },
		{ function() ptz.stop("1") end, "bad argument #1 to 'stop' %(number expected, got string%)" },
		{ function() ptz.stop(1.5) end, "bad argument #1 to 'stop' %(number has no integer representation%)" },
		{ function() ptz.stop(2 ^ 40) end, "bad argument #1 to 'stop' %(view area number out of range%)" },
		{ function() ptz.moveBy(1, nil, 0) end, "bad argument #2 to 'moveBy' %(number expected, got nil%)" },
		{ function() ptz.moveBy(1, 0, nan) end, "bad argument #3 to 'moveBy' %(number expected, got nan%)" },
		{ function() ptz.moveBy(1, 0, 0, "fast") end, "bad argument #4 to 'moveBy' %(number expected, got string%)" },
		{ function() ptz.moveTo(1, math.huge, 0) end, "bad argument #2 to 'moveTo' %(number expected, got inf%)" },
		{ function() ptz.zoomTo(1, nil) end, "bad argument #2 to 'zoomTo' %(number expected, got nil%)" },
		{ function() ptz.zoomTo(1, 2, nil, true) end, "bad argument #4 to 'zoomTo' %(table expected, got boolean%)" },
		{ function() ptz.waitSettled(1, -1) end, "bad argument #2 to 'waitSettled' %(tolerance must be" },
		{ function() ptz.waitSettled(1, "x") end, "bad argument #2 to 'waitSettled' %(number or table expected" },
		{ function() ptz.waitSettled(1, 0.01, -5) end, "bad argument #3 to 'waitSettled'" },
		{ function() ptz.waitSettled(1, 0.01, 10, nan) end, "bad argument #4 to 'waitSettled'" },
		{ function() ptz.setup({ pan = { 1, -1 } }) end, "bad field 'pan' to 'setup'" },
		{ function() ptz.setup({ sleep = 5 }) end, "bad field 'sleep' to 'setup' %(function expected" },
		{ function() ptz.setup({ poll = -1 }) end, "bad field 'poll' to 'setup'" },
		{ function() ptz.setRange(1, { 0 }) end, "bad argument #2 to 'setRange'" },
		{ function() ptz.setup({ tolerence = 0.01 }) end, "^[^ ]* unknown field 'tolerence' to 'setup' %(known: api, clamp, limitInterval, now, pan, poll, ranges, sleep, speed, stableMs, tilt, timeoutMs, tolerance, unit, upscale%)$" },
		{ function() ptz.setup({ speeed = 1, Pan = {}, [1] = 2 }) end, "unknown fields 'Pan', 'speeed', %[1%] to 'setup'" },
		{ function() ptz.setup({ ranges = { [1] = { pna = { 0, 1 } } } }) end, "unknown field 'pna' in field 'ranges%[1%]' to 'setup' %(known: pan, tilt%)" },
		{ function() ptz.setup({ tolerance = { pan = 0.01, zom = 0.1 } }) end, "unknown field 'zom' in field 'tolerance' to 'setup' %(known: pan, tilt, zoom%)" },
		{ function() ptz.setup({ tolerance = { tilt = -1 } }) end, "bad field 'tolerance' to 'setup' %(tolerance must be" },
		{ function() ptz.waitSettled(1, { pna = 0.1 }) end, "unknown field 'pna' in argument #2 to 'waitSettled'" },
		{ function() ptz.waitArrived(1, 0, 0, nil, { timeout = 5 }) end, "unknown field 'timeout' in argument #5 to 'waitArrived' %(known: timeoutMs, tolerance%)" },
		{ function() ptz.waitArrived(1) end, "bad argument #2 to 'waitArrived' %(a pan, tilt or zoom to wait for expected%)" },
		{ function() ptz.waitArrived(1, 0, "0") end, "bad argument #3 to 'waitArrived' %(number expected, got string%)" },
		{ function() ptz.waitArrived(1, 0, 0, nan) end, "bad argument #4 to 'waitArrived' %(number expected, got nan%)" },
		{ function() ptz.waitArrived(1, 0, 0, 1, { timeoutMs = -1 }) end, "bad argument #5 to 'waitArrived' %(milliseconds" },
		{ function() ptz.waitArrived(1, 0, 0, 1, { tolerance = "x" }) end, "bad argument #5 to 'waitArrived' %(number or table expected, got string%)" },
		{ function() ptz.zoomTolerance(nil) end, "bad argument #1 to 'zoomTolerance' %(number expected, got nil%)" },
		{ function() ptz.guard("1", print) end, "bad argument #1 to 'guard' %(number expected, got string%)" },
		{ function() ptz.guard({}, print) end, "bad argument #1 to 'guard' %(view area number or a list of them expected" },
		{ function() ptz.guard({ 1, 1.5 }, print) end, "bad argument #1 to 'guard' %(view area #2: number has no integer representation%)" },
		{ function() ptz.guard(1) end, "bad argument #2 to 'guard' %(function expected, got nil%)" },
		{ function() ptz.useProfile(1, 5) end, "bad argument #2 to 'useProfile' %(file name expected, got number%)" },
		{ function() ptz.useProfile(1.5, "p") end, "bad argument #1 to 'useProfile' %(number has no integer representation%)" },
		{ function() ptz.useProfile(1, "p", { interval = 1 }) end, "unknown field 'interval' in argument #3 to 'useProfile' %(known: publishInterval%)" },
		{ function() ptz.useProfile(1, "p", { publishInterval = -1 }) end, "bad field 'publishInterval' in argument #3 to 'useProfile'" },
		{ function() ptz.predict(1) end, "bad argument #2 to 'predict' %(number expected, got nil%)" },
		{ function() ptz.predict(1, -0.1) end, "bad argument #2 to 'predict' %(seconds must be >= 0%)" },
		{ function() ptz.predict(1, nan) end, "bad argument #2 to 'predict' %(number expected, got nan%)" },
		{ function() ptz.predict(1, 0) end, "view area 1 has no profile" },
	}
	for i, c in ipairs(cases) do
		local ok, err = pcall(c[1])
		eq(ok, false, "case " .. i .. " raised")
		matches(err, c[2], "case " .. i)
		matches(err, "^[^:]*test_ptz%.lua:%d+:", "case " .. i .. " position")
	end
end)

test("a float view number with an integer value is accepted", function()
	local cam = fresh()
	assert(ptz.moveTo(2.0, 0, 0))
	eq(select(1, only_move(cam)), 2.0)
end)

runner.run(arg[2], function()
	os.remove(scratch)
end)
