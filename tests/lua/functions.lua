-- functions.lua - what the module's functions answer from Lua where no bus is needed
--
-- Run with --camera camera.conf and a system bus address that leads nowhere.
local check = require "check"

-- What Lua sees of the registrations.
check.eq(moveType.ABS, 1, "moveType.ABS")
check.eq(moveType.CONT, 3, "moveType.CONT")
local members = 0
for _ in pairs(moveType) do
	members = members + 1
end
check.eq(members, 2, "members of moveType")
for _, name in ipairs { "move", "getPosition", "getMaxSpeed", "getMaxZoomFactorWithoutUpscaling",
	"getMaxZoomFactorWithUpscaling", "getViewAreaWidth" } do
	check.eq(type(_G[name]), "function", name)
end

-- getMaxSpeed: the camera's percentage as a Q16.16-rounded fraction.
local speeds = {
	{ 1, 0.5 },
	{ 2, 1.0 },
	{ 3, 0.0099945068359375 },
	{ 4, 0.3300018310546875 },
	{ 5, 0.0 },
	{ 6, 0.7700042724609375 }, -- "77abc"
	{ 7, 0.0 }, -- "xyz"
	{ 8, 44.63999938964844 }, -- 70000: only the low 16 bits enter Q16.16
	{ 9, -0.0099945068359375 }, -- beyond 32 bits
	{ 11, -0.1999969482421875 },
	{ 10, -1.0 }, -- no such parameter
}
for _, case in ipairs(speeds) do
	check.eq(getMaxSpeed(case[1]), case[2], "getMaxSpeed(" .. case[1] .. ")")
end

-- getMaxZoomFactorWithUpscaling: maximum over minimum width.
local limits = {
	{ 1, 6.0 },
	{ 2, 274.2857208251953 },
	{ 3, -1.0 }, -- minimum width 0
	{ 5, 1.0 },
	{ 10, -1.0 }, -- a view area the camera does not have
}
for _, case in ipairs(limits) do
	check.eq(getMaxZoomFactorWithUpscaling(case[1]), case[2],
		"getMaxZoomFactorWithUpscaling(" .. case[1] .. ")")
end

-- Without a bus and without a published position, the failure values.
check.eq(getViewAreaWidth(1), -1.0, "getViewAreaWidth without a bus")
check.eq(getMaxZoomFactorWithoutUpscaling(1), -1.0, "getMaxZoomFactorWithoutUpscaling without a bus")
check.eq(getPosition(1), {}, "getPosition without a position")
check.eq(select("#", move(1, 0.25, moveType.CONT, -0.5, moveType.CONT, 0.1, moveType.CONT, 0.5)), 0,
	"move gives nothing")

-- Integral floats are integers to "core.int" and to the enumeration.
check.eq(getMaxSpeed(1.0), 0.5, "getMaxSpeed(1.0)")
check.eq(select("#", move(1.0, 0, 3.0, 0, 1, 2, 1.0, 1)), 0, "move with integral floats")

check.done()
