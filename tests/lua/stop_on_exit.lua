-- stop_on_exit.lua - moves that leave view areas turning, and moves that do not
--
-- lua_bus_test checks which view areas the host stops once this ends: those
-- whose last move left a continuous rate other than 0 (1, 4, 5, 6, 8, 9).
local A, C = moveType.ABS, moveType.CONT
local nan = 0 / 0

local moves = {
	{ 1, 0.2, C, 0, C, 0, C, 1 }, -- a pan left running
	{ 2, 0.2, C, 0, C, 0, C, 1 },
	{ 2, 0.1, A, 0, A, 0, C, 1 }, -- then an absolute move: it ends by itself
	{ 3, 0, C, 0, C, 0, C, 0 }, -- a stop
	{ 4, 0.1, A, 0.1, C, 0, C, 1 }, -- a tilt running beside an absolute pan
	{ 5, 0, C, 0, C, -0.5, C, 1 }, -- a zoom out running
	{ 6, 0.2, C, 0, C, 0, C, 1 },
	{ 6, nan, A, 0, A, 0, C, 1 }, -- a move the module ignores: the pan runs on
	{ 7, 0.1, A, 0.1, A, 0, C, 1 }, -- absolute only
	{ 8, 0.2, C, 0, C, 0, C, 0 }, -- a rate at speed 0: stopped all the same
	{ 9, 0.2, C, 0, C, 0, C, 1 },
	{ 9, 0, A, 0, A, 0.5, A, 1 }, -- refused by the module (zoom below 1): the pan runs on
}
for _, args in ipairs(moves) do
	move(table.unpack(args))
end
print("MOVED")
