-- held_call.lua - a script whose host meets a coordinator that holds a call
--
-- Run as: vantrel-host held_call.lua MODE. Pans view area 1 and prints MOVED;
-- then, with MODE "call", pans view area 2 (the call lua_bus_test holds) and
-- waits; with MODE "end" it ends, and the host's stop of view area 1 is held.
local mode = ...
local C = moveType.CONT

move(1, 0.2, C, 0, C, 0, C, 1)
print("MOVED")
if mode == "call" then
	move(2, 0.2, C, 0, C, 0, C, 1)
	print("RETURNED")
	while true do
		vantrel.sleep(1)
	end
end
