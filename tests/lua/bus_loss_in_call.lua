-- bus_loss_in_call.lua - the bus dies during the call that made the new connection
--
-- Run as: vantrel-host bus_loss_in_call.lua FLAG; lua_bus_test restarts the
-- bus after READY, kills it while the streamer holds the call for view area
-- 5, and creates FLAG once the bus and the services are back.
local check = require "check"
local flag = ...

local function exists(path)
	local file = io.open(path)
	if file then
		file:close()
	end
	return file ~= nil
end

local function wait_for(path)
	local deadline = vantrel.now() + 100
	while not exists(path) and vantrel.now() < deadline do
		vantrel.sleep(0.05)
	end
	check.truthy(exists(path), "waited for " .. path)
end

check.eq(getViewAreaWidth(1), 640.0, "width before the restart")
io.stdout:write("READY\n")
io.stdout:flush()

-- After the restart the old connection is closed and let go of; the call
-- below makes the new one, and the bus is killed while it waits.
wait_for(flag .. ".restarted")
local width
for _ = 1, 50 do
	width = getViewAreaWidth(5)
	if width == -1.0 and exists(flag .. ".killed") then
		break
	end
	vantrel.sleep(0.1)
end
check.eq(width, -1.0, "width while the bus died")
print("SURVIVED")
io.stdout:flush()

wait_for(flag .. ".back")
for _ = 1, 50 do
	width = getViewAreaWidth(1)
	if width == 640.0 then
		break
	end
	vantrel.sleep(0.1)
end
check.eq(width, 640.0, "width after the bus came back")
print("RECOVERED")

check.done()
