-- smoke.lua - a release's module in vantrel-host against vantrel-camsim: the six functions answer
--
--   vantrel-host --module MODULE --camera examples/camera.conf --bus ADDRESS \
--       --group-store STORE smoke.lua VERSION
--
-- The values are those of examples/camera.conf's view area 1. Exits non-zero,
-- saying what differed, when one function does not answer as the camera would.
local version = assert(arg[1], "usage: smoke.lua VERSION")
local ptz = require "vantrel.ptz"

local failures = 0
local function check(what, ok, detail)
	if not ok then
		failures = failures + 1
		io.stderr:write(("smoke: %s: %s\n"):format(what, detail))
	end
end

check("ptz.VERSION", ptz.VERSION == version, ("%s, expected %s"):format(ptz.VERSION, version))

-- The simulator has its names on the bus before it says it is ready; still,
-- give the first call a few tries.
local deadline = vantrel.now() + 20
local width = getViewAreaWidth(1)
while width < 0 and vantrel.now() < deadline do
	vantrel.sleep(0.1)
	width = getViewAreaWidth(1)
end

local near = function(a, b, tolerance)
	return type(a) == "number" and math.abs(a - b) <= tolerance
end

check("getViewAreaWidth(1)", width == 640, width)
local without = getMaxZoomFactorWithoutUpscaling(1)
check("getMaxZoomFactorWithoutUpscaling(1)", without == 3.0, without)
local with = getMaxZoomFactorWithUpscaling(1)
check("getMaxZoomFactorWithUpscaling(1)", with == 6.0, with)
local speed = getMaxSpeed(1)
check("getMaxSpeed(1)", speed == 1.0, speed)

local p = getPosition(1)
check("getPosition(1) at the start", #p == 3 and near(p[1], 0, 1e-4) and near(p[2], 0, 1e-4)
	and near(p[3], 1, 1e-3), ("{%s}"):format(table.concat(p, ", ")))

-- A move the head carries out, read back through the published position.
move(1, 0.1, moveType.ABS, 0.05, moveType.ABS, 2.0, moveType.ABS, 1.0)
deadline = vantrel.now() + 30
local arrived = false
repeat
	vantrel.sleep(0.1)
	p = getPosition(1)
	arrived = #p == 3 and near(p[1], 0.1, 1e-3) and near(p[2], 0.05, 1e-3)
		and near(p[3], 2.0, ptz.zoomTolerance(2.0))
until arrived or vantrel.now() > deadline
check("move(1, 0.1, ABS, 0.05, ABS, 2.0, ABS, 1.0)", arrived,
	("the position read back is {%s}"):format(table.concat(p, ", ")))

if failures > 0 then
	os.exit(1)
end
print(("smoke: %s answered the six functions"):format(version))
