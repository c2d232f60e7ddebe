-- bus_restart.lua - the session goes on over a restart of the bus, and the functions recover
--
-- Run as: vantrel-host bus_restart.lua FLAG; lua_bus_test restarts the bus
-- after READY and creates FLAG once the services are back.
local check = require "check"
local flag = ...
local C = moveType.CONT

local function exists(path)
	local file = io.open(path)
	if file then
		file:close()
	end
	return file ~= nil
end

check.eq(getViewAreaWidth(1), 640.0, "width before the restart")
move(1, 0, C, 0, C, 0, C, 0)
io.stdout:write("READY\n")
io.stdout:flush()

local deadline = vantrel.now() + 100
while not exists(flag) and vantrel.now() < deadline do
	vantrel.sleep(0.05)
end
check.truthy(exists(flag), "the bus came back")

-- A call may still meet the old connection; the next ones get the new one.
local width
for _ = 1, 50 do
	width = getViewAreaWidth(1)
	if width == 640.0 then
		break
	end
	vantrel.sleep(0.1)
end
check.eq(width, 640.0, "width after the restart")
move(1, 0.25, C, 0, C, 0, C, 0.5)
print("RECOVERED")

check.done()
