-- where.lua - prints where a view area points: pan and tilt in degrees, and the zoom factor
--
--   vantrel-host examples/where.lua [VIEW]

local view = math.tointeger(tonumber(arg[1] or "1"))
if not view then
	io.stderr:write("usage: where.lua [VIEW]\n")
	os.exit(2)
end

-- Pan and tilt come as fractions of 180 degrees; an empty array means no position is known.
local p = getPosition(view)
if #p == 0 then
	io.stderr:write(string.format("where.lua: no position published for view area %d\n", view))
	os.exit(1)
end
print(string.format("view area %d: pan %.2f degrees, tilt %.2f degrees, zoom %.2fx", view,
	p[1] * 180, p[2] * 180, p[3]))
