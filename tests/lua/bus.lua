-- bus.lua - the functions that reach the streamer and coordinator services over the bus
--
-- The services answer by view area: stream 640x360 for 1, 700x400 for 2,
-- (0, 5) for 3, (0, 0) for 4 and an error for 5; lua_bus_test checks the
-- calls they received.
local check = require "check"
local A, C = moveType.ABS, moveType.CONT

check.eq(getViewAreaWidth(1), 640.0, "getViewAreaWidth(1)")
check.eq(getViewAreaWidth(3), 0.0, "a width of 0 with a height")
check.eq(getViewAreaWidth(4), -1.0, "a stream of (0, 0)")
check.eq(getViewAreaWidth(5), -1.0, "a failed request")
check.eq(getViewAreaWidth(1), 640.0, "an answer after the failure")

check.eq(getMaxZoomFactorWithoutUpscaling(1), 3.0, "1920 over 640")
check.eq(getMaxZoomFactorWithoutUpscaling(2), 2.74285888671875, "1920 over 700")
check.eq(getMaxZoomFactorWithoutUpscaling(4), -1.0, "no stream width")

-- Each gives nothing back; the coordinator records what arrived.
local moves = {
	{ 1, 0.25, C, -0.5, C, 0.1, C, 0.5 },
	{ 1, 0.25, A, -0.5, A, 3.0, A, 1.0 },
	{ 1, 0, A, 0, A, 1.0, A, 0.001 },
	{ 1, 0, C, 0, C, 0.5, C, -0.5 },
	{ 1, 0, A, 0, A, 0.5, A, 1.0 }, -- below zoom factor 1: not sent
	{ -1, 0, C, 0, C, 0, C, 1.0 }, -- no object path for it: not sent
	{ 2, 1.0, C, -1.0, C, 0.1, C, 327.68 },
}
for i, args in ipairs(moves) do
	check.eq(select("#", move(table.unpack(args))), 0, "move " .. i)
end

check.done()
