-- test_module.lua - the host's side of the interface, through the test module's functions
local check = require "check"

check.eq(testEnum.ONE, 1, "testEnum.ONE")
check.eq(testEnum.MINUS, -2, "testEnum.MINUS")

-- Arguments reach the callback as the registered types.
check.eq(add(2, 0.5), 2.5, "add(2, 0.5)")
check.eq(add(-2147483648, -0.5), -2147483648.5, "add at the smallest core.int")
check.eq(add(3.0, 1), 4.0, "an integral float as core.int, an integer as core.double")
check.eq(pick(testEnum.FIVE), 5.0, "pick(FIVE)")
check.eq(pick(testEnum.MINUS), -2.0, "pick(MINUS)")
check.eq(pick(5.0), 5.0, "pick(5.0)")
check.raises(function() pick(2) end,
	"bad argument #1 to 'pick' (testEnum.ONE, testEnum.FIVE or testEnum.MINUS expected, got 2)")

-- Results: a number, a sequence (empty for a null record), or nothing.
check.eq(math.type(add(1, 1)), "float", "a core.double result is a float")
check.eq(range(3), { 1.0, 2.0, 3.0 }, "range(3)")
check.eq(range(0), {}, "a null record is an empty sequence")
check.eq(empty(), {}, "a record of no slots is an empty sequence")
check.eq(#range(1000), 1000, "a large array")
check.eq(select("#", nothing()), 0, "no result is nothing")
check.raises(function() nothing(1) end, "bad argument #1 to 'nothing' (no value expected, got number)")

-- A rejected argument never reaches the callback.
local before = count()
for _, call in ipairs {
	function() add("2", 1) end,
	function() add(1) end,
	function() add(1, 2, 3) end,
	function() pick(3) end,
	function() range(0.5) end,
} do
	check.raises(call, "bad argument")
end
check.eq(count(), before + 1, "no callback ran for the rejected calls")

-- A module that misuses the host gets a Lua error, and the host carries on.
local misuses = {
	{ 1, "lua_env_get_handle_double: handle %d+ is not one of this call" }, -- a handle kept from an earlier call
	{ 2, "lua_env_allocate_array: the array record was not made by lua_env_create_array in this call" },
	{ 3, "result: handle 2147483647 is not one of this call" },
	{ 4, "the callback gave an array, but the function registers a single value" },
	{ 5, "lua_env_allocate_double: unknown environment handle" },
	-- Each value is read by the operation of its own type only.
	{ 6, "lua_env_get_handle_double: handle %d+ is a core.int" },
	{ 7, "lua_env_get_handle_data: handle %d+ is a core.int" },
	{ 8, "lua_env_get_handle_int: handle %d+ is a core.double" },
}
for _, case in ipairs(misuses) do
	local ok, message = pcall(misuse, case[1])
	check.truthy(not ok and message:find("^misuse: the module misused the host: " .. case[2]),
		"misuse " .. case[1] .. ": " .. tostring(message))
end
check.raises(function() range(-1) end, "lua_env_create_array: count -1 outside 0..1048576")
check.eq(misuse(0), 0.0, "a proper call after the misuses")
check.eq(add(1, 1), 2.0, "the host still answers")

check.done()
