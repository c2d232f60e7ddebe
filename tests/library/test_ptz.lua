-- test_ptz.lua - unit tests of lua/vantrel/ptz.lua against the fake camera, in plain Lua 5.4
--
--   lua5.4 tests/library/test_ptz.lua SOURCE_DIR [NAME_PATTERN]

local top = arg[1] or "."
package.path = top .. "/lua/?.lua;" .. top .. "/tests/library/?.lua;" .. package.path

local Fake = require "fake_camera"
local ptz = require "vantrel.ptz"

local ABS, CONT = Fake.moveType.ABS, Fake.moveType.CONT

local tests = {}
local function test(name, fn)
	tests[#tests + 1] = { name = name, fn = fn }
end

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
	return table.unpack(moves[1].args, 1, moves[1].args.n)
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

test("moveBy goes relative to getPosition, clamped to the range", function()
	-- { start pan, start tilt, dpan, dtilt, setup, want pan, want tilt }
	local cases = {
		{ 0.1, -0.1, 0.2, 0.05, nil, 0.3, -0.05 },
		{ 0.9, 0.4, 0.5, 0.5, nil, 1.0, 0.5 }, -- default range pan [-1, 1], tilt [-0.5, 0.5]
		{ -0.9, -0.4, -0.5, -0.5, nil, -1.0, -0.5 },
		{ 0.0, 0.0, 0.5, 0.5, { pan = { -0.25, 0.25 }, tilt = { -0.1, 0.2 } }, 0.25, 0.2 },
		{ 0.0, 0.0, -0.5, -0.5, { pan = { -0.25, 0.25 }, tilt = { -0.1, 0.2 } }, -0.25, -0.1 },
		{ 0.0, 0.0, 0.5, 0.5, { ranges = { [1] = { pan = { 0, 0.3 } } } }, 0.3, 0.5 },
		{ 0.3, 0.0, 0.0, 0.0, { pan = { -0.1, 0.1 } }, 0.1, 0.0 }, -- outside: brought back in
	}
	for i, c in ipairs(cases) do
		local cam = fresh(c[5])
		cam:view(1).pan, cam:view(1).tilt = c[1], c[2]
		local pan, tilt = ptz.moveBy(1, c[3], c[4])
		near(pan, c[6], 1e-12, "case " .. i .. " result pan")
		near(tilt, c[7], 1e-12, "case " .. i .. " result tilt")
		local view, mpan, pt, mtilt, tt, zoom, zt = only_move(cam)
		eq(view, 1)
		eq(mpan, pan, "case " .. i .. " pan sent")
		eq(mtilt, tilt, "case " .. i .. " tilt sent")
		eq(pt, ABS); eq(tt, ABS)
		eq(zt, CONT, "zoom held"); eq(zoom, 0.0, "zoom held")
	end
end)

test("setRange sets one view area's range", function()
	local cam = fresh()
	ptz.setRange(3, { -0.2, 0.2 })
	eq(select(2, ptz.range(3)), 0.2, "pan max of view 3")
	eq(select(4, ptz.range(3)), 0.5, "tilt max of view 3 (default)")
	eq(select(2, ptz.range(1)), 1.0, "pan max of view 1 (default)")
	cam:view(3).pan = 0.1
	eq(ptz.moveBy(3, 0.5, 0), 0.2, "clamped pan")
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

test("moveTo clamps and sends ABS", function()
	local cam = fresh()
	local pan, tilt = ptz.moveTo(1, 1.7, -0.2, 0.4)
	eq(pan, 1.0); eq(tilt, -0.2)
	local _, mpan, pt, mtilt, tt, _, zt, speed = only_move(cam)
	eq(mpan, 1.0); eq(mtilt, -0.2); eq(pt, ABS); eq(tt, ABS); eq(zt, CONT); eq(speed, 0.4)
	eq(#cam:calls_of("getPosition"), 0, "no position read")

	-- With a zoom factor: one move, zoom ABS within the limits.
	cam = fresh()
	local z
	pan, tilt, z = ptz.moveTo(1, 0.2, 0.1, nil, 9.0, { upscale = false })
	eq(pan, 0.2); eq(tilt, 0.1); eq(z, 3.0, "zoom within the limit without upscaling")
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
		{ 0.5, -1.0, 0.0 },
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

-- zoomTo and steer ---------------------------------------------------------------

test("zoomTo clamps to the zoom limits", function()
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
		local cam = fresh(c[5])
		cam:view(1).zoom_up, cam:view(1).zoom_plain = c[1], c[2]
		local z = ptz.zoomTo(1, c[3], nil, c[4])
		eq(z, c[6], "case " .. i .. " result")
		local _, pan, pt, tilt, tt, zoom, zt = only_move(cam)
		eq(zoom, c[6], "case " .. i .. " zoom sent")
		eq(zt, ABS); eq(pt, CONT); eq(tt, CONT); eq(pan, 0.0); eq(tilt, 0.0)
	end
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
		local r = table.pack(c[3]())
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

-- where the functions come from ------------------------------------------------------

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

-- runner ---------------------------------------------------------------------------

local pattern = arg[2]
local failed, ran = 0, 0
for _, t in ipairs(tests) do
	if not pattern or t.name:find(pattern) then
		ran = ran + 1
		local ok, err = xpcall(t.fn, debug.traceback)
		if ok then
			print("ok   " .. t.name)
		else
			failed = failed + 1
			print("FAIL " .. t.name .. "\n     " .. tostring(err):gsub("\n", "\n     "))
		end
	end
end
ptz.setup()
print(string.format("%d of %d passed", ran - failed, ran))
os.exit(failed == 0 and ran > 0 and 0 or 1)
