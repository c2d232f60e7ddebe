-- arguments.lua - the host checks every argument against its registered type, in Lua's own words
local check = require "check"

local A, C = moveType.ABS, moveType.CONT
local function move_with(n, value)
	local args = { 1, 0.25, A, -0.5, A, 3.0, A, 1.0 }
	args[n] = value
	return function()
		move(table.unpack(args, 1, 8))
	end
end

local cases = {
	-- missing arguments
	{ function() getMaxSpeed() end, "bad argument #1 to 'getMaxSpeed' (number expected, got no value)" },
	{ function() move(1, 0.25, A, -0.5, A, 3.0, A) end, "bad argument #8 to 'move' (number expected, got no value)" },
	{ function() getPosition(nil) end, "bad argument #1 to 'getPosition' (number expected, got nil)" },
	-- extra arguments
	{ function() getMaxSpeed(1, 2) end, "bad argument #2 to 'getMaxSpeed' (no value expected, got number)" },
	{ function() move(1, 0.25, A, -0.5, A, 3.0, A, 1.0, "x") end, "bad argument #9 to 'move' (no value expected, got string)" },
	{ function() getViewAreaWidth(1, nil) end, "bad argument #2 to 'getViewAreaWidth' (no value expected, got nil)" },
	-- wrong types
	{ move_with(3, "ABS"), "bad argument #3 to 'move' (moveType expected, got string)" },
	{ move_with(2, "0.25"), "bad argument #2 to 'move' (number expected, got string)" },
	{ move_with(5, {}), "bad argument #5 to 'move' (moveType expected, got table)" },
	{ move_with(8, true), "bad argument #8 to 'move' (number expected, got boolean)" },
	{ function() getMaxZoomFactorWithUpscaling("1") end, "bad argument #1 to 'getMaxZoomFactorWithUpscaling' (number expected, got string)" },
	-- "core.int": an integer-valued number within 32 bits
	{ function() getMaxSpeed(1.5) end, "bad argument #1 to 'getMaxSpeed' (number has no integer representation)" },
	{ function() getMaxSpeed(0 / 0) end, "bad argument #1 to 'getMaxSpeed' (number has no integer representation)" },
	{ function() getMaxSpeed(math.huge) end, "bad argument #1 to 'getMaxSpeed' (number has no integer representation)" },
	{ function() getMaxSpeed(2 ^ 31) end, "bad argument #1 to 'getMaxSpeed' (value out of range)" },
	{ function() getMaxSpeed(-2147483649) end, "bad argument #1 to 'getMaxSpeed' (value out of range)" },
	{ move_with(1, 0.5), "bad argument #1 to 'move' (number has no integer representation)" },
	-- an enumeration takes only its members' values
	{ move_with(3, 2), "bad argument #3 to 'move' (moveType.ABS or moveType.CONT expected, got 2)" },
	{ move_with(5, 0), "bad argument #5 to 'move' (moveType.ABS or moveType.CONT expected, got 0)" },
	{ move_with(7, 1.5), "bad argument #7 to 'move' (moveType.ABS or moveType.CONT expected, got 1.5)" },
	{ move_with(7, (1 << 40) + 1), "bad argument #7 to 'move' (moveType.ABS or moveType.CONT expected, got 1099511627777)" },
}
for i, case in ipairs(cases) do
	check.raises(case[1], case[2], "case " .. i)
end

-- Called from Lua code, the error names the line that called.
check.raises(function()
	getMaxSpeed("x")
end, "arguments.lua:" .. debug.getinfo(1, "l").currentline - 1 .. ": bad argument #1", "position of the error")

-- The edges that pass.
check.eq(getMaxSpeed(2147483647), -1.0, "largest view area number")
check.eq(getMaxSpeed(-2147483648), -1.0, "smallest view area number")
check.eq(getMaxSpeed(1), 0.5, "the host answers after the errors")
move(1, -1e308, C, 1 / 0, C, -1 / 0, C, 0 / 0)

check.done()
