-- zoom2x.lua - zooms a view area to a factor of 2 and waits until the zoom has arrived
--
--   vantrel-host examples/zoom2x.lua [VIEW]

local ptz = require "vantrel.ptz"

local view = math.tointeger(tonumber(arg[1] or "1"))
if not view then
	io.stderr:write("usage: zoom2x.lua [VIEW]\n")
	os.exit(2)
end

-- zoomTo keeps the factor within the camera's zoom limit and the speed within
-- getMaxSpeed; this is move(view, 0, moveType.CONT, 0, moveType.CONT, 2.0,
-- moveType.ABS, speed) with those checks.
local zoom = assert(ptz.zoomTo(view, 2.0))
assert(ptz.waitSettled(view, 0.002, 300, 15000))
local _, _, now = assert(ptz.position(view))
print(string.format("view area %d: asked for zoom %.2fx, now at %.2fx", view, zoom, now))
