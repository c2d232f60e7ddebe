-- bus_restart.lua - the session goes on over a restart of the bus, and the functions recover
--
-- Run as: vantrel-host bus_restart.lua FLAG; lua_bus_test restarts the bus
-- after READY and creates FLAG once the services are back.
local check = require "check"
local flag = ...
local C = moveType.CONT

check.eq(getViewAreaWidth(1), 640.0, "width before the restart")
move(1, 0, C, 0, C, 0, C, 0)
io.stdout:write("READY\n")
io.stdout:flush()

check.wait_for_file(flag, "the bus came back")

-- A call may still meet the old connection; the next ones get the new one.
local width = check.retry(function() return getViewAreaWidth(1) end, 640.0)
check.eq(width, 640.0, "width after the restart")
move(1, 0.25, C, 0, C, 0, C, 0.5)
print("RECOVERED")

check.done()
