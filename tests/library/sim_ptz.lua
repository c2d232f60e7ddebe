-- sim_ptz.lua - the vantrel.ptz library on the camera simulator, one case per run
--
--   vantrel-host [options] tests/library/sim_ptz.lua CASE
--
-- Expects a fresh vantrel-camsim with examples/camera.conf: view area 1 at
-- pan 0, tilt 0, zoom 1, pan and tilt rates 0.5 per second, zoom limit 6 (3
-- without upscaling), maximum speed 1.0; view area 2 with maximum speed 0.5
-- and a pan rate of 0.25 per second; no view area 7. Time bounds are loose on
-- purpose: a loaded machine only makes things slower.

local ptz = require "vantrel.ptz"

local fmt = string.format

local function fail(msg)
	error(msg, 2)
end

local function near(got, want, tol, what)
	if type(got) ~= "number" or math.abs(got - want) > tol then
		fail(fmt("%s: got %s, want %.6f +- %g", what, tostring(got), want, tol))
	end
end

local function expect(cond, what)
	if not cond then
		fail(what)
	end
end

-- Runs a call that should give nil, message; checks the message.
local function fails_with(pattern, what, ...)
	local n = select("#", ...)
	local first, msg = ...
	if n ~= 2 or first ~= nil or type(msg) ~= "string" or not msg:find(pattern) then
		fail(fmt("%s: got %s, %s; want nil and a message matching %q", what, tostring(first),
			tostring(msg), pattern))
	end
	print(fmt("  %s: %s", what, msg))
end

-- Seconds from a call to the view settling there.
local function settle(view, what)
	local t0 = ptz.now()
	local ok, pan, tilt, zoom = ptz.waitSettled(view, 0.001, 300, 20000)
	if not ok then
		fail(fmt("%s: %s", what, pan))
	end
	local took = ptz.now() - t0
	print(fmt("  %s: settled after %.2f s at pan %.4f, tilt %.4f, zoom %.3f", what, took, pan, tilt,
		zoom))
	return took, pan, tilt, zoom
end

local cases = {}

function cases.moveBy()
	ptz.setup({ ranges = { [2] = { pan = { -0.25, 0.25 }, tilt = { -0.25, 0.1 } } } })

	local pan, tilt = assert(ptz.moveBy(1, 0.2, -0.1))
	near(pan, 0.2, 1e-12, "target pan"); near(tilt, -0.1, 1e-12, "target tilt")
	local took, p, t, z = settle(1, "first move")
	near(p, 0.2, 0.002, "pan after moveBy"); near(t, -0.1, 0.002, "tilt after moveBy")
	near(z, 1.0, 0.001, "zoom untouched")
	-- 0.2 at 0.5 per second: 0.4 s, then 0.3 s of stillness.
	expect(took >= 0.55, fmt("settled after %.3f s, before the head could arrive", took))

	-- Relative to where it is now, and outside a range set by the script: refused, or
	-- clamped to it when asked.
	ptz.setRange(1, { -0.5, 0.45 })
	local refused, why = ptz.moveBy(1, 0.5, 0.05, 0.5)
	expect(refused == nil and tostring(why):find("outside the pan range", 1, true),
		"a target outside the range is refused: " .. tostring(why))
	pan = assert(ptz.moveBy(1, 0.5, 0.05, 0.5, { clamp = true }))
	near(pan, 0.45, 1e-12, "clamped target")
	took, p, t = settle(1, "clamped move")
	near(p, 0.45, 0.002, "pan after a clamped moveBy"); near(t, -0.05, 0.002, "tilt")
	-- 0.25 at half speed: 1 s.
	expect(took >= 1.1, fmt("half-speed move settled after %.3f s", took))

	-- View area 2 allows at most half speed: full speed asked, half speed sent.
	local p2 = assert(ptz.position(2))
	assert(ptz.moveBy(2, 0.1, 0, 1.0))
	took, p = settle(2, "view 2")
	near(p, p2 + 0.1, 0.002, "view 2 pan")
	-- 0.1 at 0.25 x 0.5 per second: 0.8 s (0.4 s at full speed).
	expect(took >= 0.95, fmt("view 2 settled after %.3f s: its speed was not clamped", took))
end

function cases.moveTo()
	local pan, tilt, zoom = assert(ptz.moveTo(1, -0.3, 0.2, nil, 2.0))
	near(pan, -0.3, 0, "pan sent"); near(tilt, 0.2, 0, "tilt sent"); near(zoom, 2.0, 0, "zoom sent")
	local _, p, t, z = settle(1, "moveTo")
	near(p, -0.3, 0.002, "pan"); near(t, 0.2, 0.002, "tilt"); near(z, 2.0, 0.005, "zoom")
	-- Beyond the default tilt range (-0.5 to 0.5), clamped as asked; and in degrees.
	_, tilt = assert(ptz.moveTo(1, 0, 0.9, nil, nil, { clamp = true }))
	near(tilt, 0.5, 0, "clamped tilt")
	_, p, t, z = settle(1, "clamped moveTo")
	near(t, 0.5, 0.002, "tilt at the top of the range"); near(z, 2.0, 0.005, "zoom held")
	ptz.setup({ unit = "degrees" })
	pan, tilt = assert(ptz.moveTo(1, 30, -10))
	near(pan, 30, 1e-12, "pan sent, degrees"); near(tilt, -10, 1e-12, "tilt sent, degrees")
	_, p, t = settle(1, "moveTo in degrees")
	near(p, 30, 0.36, "pan read, degrees"); near(t, -10, 0.36, "tilt read, degrees")
	local refused, why = ptz.moveTo(1, 200, 0)
	expect(refused == nil and tostring(why):find("pan 200 degrees is outside", 1, true),
		"200 degrees refused: " .. tostring(why))
	ptz.setup()
end

function cases.zoomTo()
	near(assert(ptz.zoomTo(1, 2.0)), 2.0, 0, "zoom sent")
	local _, p, t, z = settle(1, "zoom 2")
	near(z, 2.0, 0.005, "zoom 2"); near(p, 0, 0.001, "pan held"); near(t, 0, 0.001, "tilt held")
	local ok, err = ptz.zoomTo(1, 10, nil, { upscale = false })
	assert(ok == nil and err:find("outside the zoom range of view area 1 (1x to 3x, without "
		.. "upscaling)", 1, true), "beyond the limit: refused, not " .. tostring(ok or err))
	near(assert(ptz.zoomTo(1, 10, nil, { upscale = false, clamp = true })), 3.0, 0,
		"without upscaling")
	_, _, _, z = settle(1, "zoom 3")
	near(z, 3.0, 0.005, "zoom within the limit without upscaling")
	near(assert(ptz.zoomTo(1, 100, nil, { clamp = true })), 6.0, 0, "with upscaling")
	_, _, _, z = settle(1, "zoom 6")
	near(z, 6.0, 0.01, "zoom at the limit")
	near(assert(ptz.zoomTo(1, 0.25, nil, { clamp = true })), 1.0, 0, "below 1")
	_, _, _, z = settle(1, "zoom 1")
	near(z, 1.0, 0.005, "zoomed out")
end

function cases.stop()
	assert(ptz.continuous(1, 0.5, -0.25))
	ptz.sleep(0.5)
	local p0 = assert(ptz.position(1))
	expect(p0 > 0.03, fmt("pan %.4f after half a second of a continuous move", p0))
	assert(ptz.stop(1))
	-- Let the stop reach the head and a fresh position be published.
	ptz.sleep(0.3)
	local pa, ta, za = assert(ptz.position(1))
	ptz.sleep(1.0)
	local pb, tb, zb = assert(ptz.position(1))
	near(pb, pa, 1e-6, "pan a second after stop")
	near(tb, ta, 1e-6, "tilt a second after stop")
	near(zb, za, 1e-6, "zoom a second after stop")
	local ok = ptz.waitSettled(1, 0.0001, 200, 5000)
	expect(ok == true, "a stopped view settles")
end

function cases.waitSettled()
	-- Settles after an ABS move, not before it has arrived.
	assert(ptz.moveTo(1, 0.3, 0))
	local took, p = settle(1, "move")
	near(p, 0.3, 0.002, "pan")
	expect(took >= 0.75, fmt("settled after %.3f s; the move takes 0.6 s", took))

	-- Gives up while a slow continuous move goes on: 0.025 per second, more than
	-- the tolerance within the stable time.
	assert(ptz.continuous(1, -0.05, 0))
	local t0 = ptz.now()
	local ok, why = ptz.waitSettled(1, 0.002, 500, 1500)
	local waited = ptz.now() - t0
	expect(ok == nil, "a moving view did not settle")
	expect(type(why) == "string" and why:find("did not settle within 1500 ms"), tostring(why))
	expect(waited >= 1.45 and waited < 15, fmt("gave up after %.3f s", waited))
	print("  timeout: " .. why)
	ptz.stop(1)
end

function cases.failures()
	-- View area 7 is not in the camera description.
	fails_with("position of view area 7", "position", ptz.position(7))
	fails_with("maximum speed of view area 7", "getMaxSpeed", ptz.getMaxSpeed(7))
	fails_with("zoom limit of view area 7", "getMaxZoomFactorWithUpscaling",
		ptz.getMaxZoomFactorWithUpscaling(7))
	fails_with("without upscaling of view area 7", "getMaxZoomFactorWithoutUpscaling",
		ptz.getMaxZoomFactorWithoutUpscaling(7))
	fails_with("stream width of view area 7", "getViewAreaWidth", ptz.getViewAreaWidth(7))
	fails_with("getPosition failed", "moveBy", ptz.moveBy(7, 0.1, 0))
	fails_with("getMaxSpeed failed", "moveTo", ptz.moveTo(7, 0.1, 0))
	fails_with("zoom limit", "zoomTo", ptz.zoomTo(7, 2))
	fails_with("getMaxSpeed failed", "continuous", ptz.continuous(7, 0.1, 0))
	fails_with("position of view area 7", "waitSettled", ptz.waitSettled(7))
	-- A stop asks nothing first; the refused move is the module's to log.
	expect(ptz.stop(7) == true, "stop on an unknown view area")
	-- The known view areas still answer.
	near(assert(ptz.getViewAreaWidth(1)), 640, 0, "stream width of view area 1")
	near(assert(ptz.getMaxSpeed(2)), 0.5, 0, "maximum speed of view area 2")
	near(assert(ptz.getMaxZoomFactorWithoutUpscaling(1)), 3.0, 0, "zoom limit without upscaling")
	local p, t, z = assert(ptz.position(1))
	near(p, 0, 1e-6, "pan"); near(t, 0, 1e-6, "tilt"); near(z, 1.0, 1e-6, "zoom")
end

local name = arg[1]
local case = cases[name]
if not case then
	local names = {}
	for k in pairs(cases) do
		names[#names + 1] = k
	end
	table.sort(names)
	io.stderr:write("sim_ptz.lua: case expected: ", table.concat(names, ", "), "\n")
	os.exit(2)
end
local ok, err = xpcall(case, debug.traceback)
if not ok then
	io.stderr:write("FAIL ", name, ": ", tostring(err), "\n")
	pcall(ptz.stop, 1)
	os.exit(1)
end
print("ok " .. name)
