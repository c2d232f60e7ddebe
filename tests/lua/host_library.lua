-- host_library.lua - the host's own table, the arg table and the library path
--
-- Run as: vantrel-host --module MODULE host_library.lua LUA_DIR "two words"
local check = require "check"

-- arg and ... as the lua program sets them.
local lua_dir = ...
check.eq(select("#", ...), 2, "two script arguments")
check.eq(arg[1], lua_dir, "arg[1]")
check.eq(arg[2], "two words", "arg[2]")
check.eq(#arg, 2, "#arg")
check.truthy(arg[0]:find("host_library.lua", 1, true), "arg[0] is the script")
check.eq(arg[-2], "--module", "arg[-2] is the option")
check.truthy(arg[-3]:find("vantrel-host", 1, true), "arg[-3] is the program")
check.eq(arg[-4], nil, "nothing before the program")

-- The Lua library's folder comes first on the path.
check.eq(package.path:sub(1, #lua_dir + 7), lua_dir .. "/?.lua;", "package.path starts with lua/")

-- vantrel.now: monotonic seconds; vantrel.sleep waits at least as long as asked.
local t0 = vantrel.now()
check.eq(math.type(t0), "float", "now() is a float")
check.truthy(vantrel.now() >= t0, "now() does not go back")
vantrel.sleep(0.05)
local slept = vantrel.now() - t0
check.truthy(slept >= 0.05, "sleep(0.05) waited " .. slept)
check.truthy(slept < 30, "sleep(0.05) came back, after " .. slept)
vantrel.sleep(0)
vantrel.sleep(1e-4)

-- Errors name the function as scripts know it, however it is called.
for _, case in ipairs {
	{ { -1 }, "(non-negative number expected, got -1)" },
	{ { 0 / 0 }, "(non-negative number expected, got " },
	{ { "soon" }, "(number expected, got string)" },
	{ {}, "(number expected, got no value)" },
	{ { 1, 2 }, "bad argument #2 to 'vantrel.sleep' (no value expected, got number)" },
} do
	local args, text = case[1], case[2]
	check.raises(function() vantrel.sleep(table.unpack(args)) end, text)
	local ok, message = pcall(vantrel.sleep, table.unpack(args))
	check.truthy(not ok and message:find("to 'vantrel.sleep'", 1, true), "pcall: " .. tostring(message))
end
check.raises(function() vantrel.now(1) end, "bad argument #1 to 'vantrel.now' (no value expected, got number)")

-- vantrel.ptz is the PTZ library, loaded when first used.
check.eq(rawget(vantrel, "ptz"), nil, "vantrel.ptz not loaded before its use")
check.eq(vantrel.ptz, require "vantrel.ptz", "vantrel.ptz is require 'vantrel.ptz'")
check.eq(vantrel.nothing, nil, "other names of vantrel are nil")

check.done()
