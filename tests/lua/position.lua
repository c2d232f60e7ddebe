-- position.lua - getPosition through the shared group store, as the camera publishes it
--
-- Run as: vantrel-host --camera camera.conf --group-store STORE position.lua STORE_TOOL STORE
local check = require "check"
local tool, store = ...

-- A word for the shell.
local function q(text)
	return "'" .. text:gsub("'", "'\\''") .. "'"
end

local function publish(view, members)
	local command = string.format("%s publish %s PTZ_POSITION_IS%d %s", q(tool), q(store), view,
		table.concat(members, " "))
	assert(os.execute(command), command)
end

local function position(view, pan, tilt, zoom)
	publish(view, {
		"ZOOM_QUELM=i:" .. zoom,
		"TILT_DEG=f:" .. tilt,
		"PAN_DEG=f:" .. pan,
	})
	return getPosition(view)
end

-- View area 1 has zoom limit 6, 4 has 32767, 5 has 1, 3 has no minimum width.
local cases = {
	{ 1, 90.0, -45.0, 1, { 0.5, -0.25, 1.0 } },
	{ 1, 0.0, 0.0, 5000, { 0.0, 0.0, 1.71429443359375 } },
	{ 1, 0.0, 0.0, 9999, { 0.0, 0.0, 5.99981689453125 } },
	{ 1, 0.0, 0.0, 2, { 0.0, 0.0, 1.000091552734375 } },
	{ 1, -180.0, 12.25, 1, { -1.0, 0.06805555555555555, 1.0 } },
	{ 1, 0.0, 0.0, 0, {} },
	{ 1, 0.0, 0.0, 10000, {} },
	{ 4, 0.0, 0.0, 9999, {} }, -- the Q16.16 zoom factor wraps
	{ 4, 0.0, 0.0, 9998, { 0.0, 0.0, 7281.777770996094 } },
	{ 5, 0.0, 0.0, 5000, {} },
	{ 3, 0.0, 0.0, 5000, {} },
}
for _, case in ipairs(cases) do
	local view, pan, tilt, zoom, expected = table.unpack(case)
	check.eq(position(view, pan, tilt, zoom), expected,
		string.format("getPosition(%d) at pan %g tilt %g zoom %d", view, pan, tilt, zoom))
end

-- A group with only two of the members, and no group at all.
publish(2, { "ZOOM_QUELM=i:1", "TILT_DEG=f:0" })
check.eq(getPosition(2), {}, "a group of two members")
check.eq(getPosition(12), {}, "no group")

-- The host reads the store afresh on every call.
check.eq(position(1, 45.0, 0.0, 1)[1], 0.25, "a new position")
check.eq(position(1, 9.0, 0.0, 1)[1], 0.05, "and another")

check.done()
