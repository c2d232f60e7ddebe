-- bus_loss_in_call.lua - the bus dies during the call that made the new connection
--
-- Run as: vantrel-host bus_loss_in_call.lua FLAG; lua_bus_test restarts the
-- bus after READY, kills it while the streamer holds the call for view area
-- 5, and creates FLAG once the bus and the services are back.
local check = require "check"
local flag = ...

check.eq(getViewAreaWidth(1), 640.0, "width before the restart")
io.stdout:write("READY\n")
io.stdout:flush()

-- After the restart the old connection is closed and let go of; the call
-- below makes the new one, and the bus is killed while it waits.
check.wait_for_file(flag .. ".restarted")
local width
for _ = 1, 50 do
	width = getViewAreaWidth(5)
	if width == -1.0 and check.exists(flag .. ".killed") then
		break
	end
	vantrel.sleep(0.1)
end
check.eq(width, -1.0, "width while the bus died")
print("SURVIVED")
io.stdout:flush()

check.wait_for_file(flag .. ".back")
width = check.retry(function() return getViewAreaWidth(1) end, 640.0)
check.eq(width, 640.0, "width after the bus came back")
print("RECOVERED")

check.done()
