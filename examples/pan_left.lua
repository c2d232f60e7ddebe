-- pan_left.lua - pans a view area to the left for one second, then stops it
--
--   vantrel-host examples/pan_left.lua [VIEW]

local view = math.tointeger(tonumber(arg[1] or "1"))
if not view then
	io.stderr:write("usage: pan_left.lua [VIEW]\n")
	os.exit(2)
end

local speed = getMaxSpeed(view)
if speed <= 0 then
	io.stderr:write(string.format("pan_left.lua: no maximum speed for view area %d\n", view))
	os.exit(1)
end

local before = getPosition(view)
-- A continuous move: pan at full rate to the left (negative), tilt and zoom still,
-- at the camera's highest allowed speed, until the next move.
move(view, -1.0, moveType.CONT, 0.0, moveType.CONT, 0.0, moveType.CONT, speed)
vantrel.sleep(1.0)
-- Zero continuous values stop the move.
move(view, 0.0, moveType.CONT, 0.0, moveType.CONT, 0.0, moveType.CONT, 0.0)

-- A head stops a moment later (it brakes, and a move takes effect some time after it is
-- sent), and the position it publishes comes later still: wait until it holds still.
local after, last = getPosition(view), nil
for _ = 1, 25 do
	vantrel.sleep(0.2)
	last, after = after, getPosition(view)
	if #after ~= 3 or #last ~= 3 or after[1] == last[1] then
		break
	end
end
if #before == 3 and #after == 3 then
	print(string.format("view area %d: pan from %.2f to %.2f degrees", view, before[1] * 180,
		after[1] * 180))
end
