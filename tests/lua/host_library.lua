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

check.raises(function() vantrel.sleep(-1) end, "bad argument #1 to 'sleep' (non-negative number expected)")
check.raises(function() vantrel.sleep(0 / 0) end, "bad argument #1 to 'sleep' (non-negative number expected)")
check.raises(function() vantrel.sleep("soon") end, "bad argument #1 to 'sleep' (number expected, got string)")
check.raises(function() vantrel.sleep() end, "bad argument #1 to 'sleep' (number expected, got no value)")
check.raises(function() vantrel.now(1) end, "bad argument #1 to 'now' (no value expected, got number)")

check.done()
