-- detections.lua - vantrel.detections in vantrel-host, run by demo.sh on the example camera, or
-- with "--no-simulator" where no simulator answers
local expect_none = arg[1] == "--no-simulator"

local function fails(f, pattern)
	local ok, err = pcall(f)
	assert(not ok and tostring(err):find(pattern, 1, true), tostring(err))
end
fails(function() vantrel.detections() end, "number expected, got no value")
fails(function() vantrel.detections(1.5) end, "number has no integer representation")
fails(function() vantrel.detections(2 ^ 31) end, "value out of range")
fails(function() vantrel.detections(1, 2) end, "no value expected, got number")

if expect_none then
	local found, why = vantrel.detections(1)
	assert(found == nil and type(why) == "string", "expected nil and a message")
	print("no simulator: " .. why)
	return
end

-- The example's ball starts in view area 1; its pictures are analysed 10 times a second.
local found
for _ = 1, 50 do
	found = assert(vantrel.detections(1))
	if #found > 0 then
		break
	end
	vantrel.sleep(0.1)
end
assert(#found == 1, "the ball is not seen")
local d = found[1]
-- A camera's analytics: a track number and a class, not the object's name.
assert(d.name == nil, "a detection carries no name")
assert(math.type(d.track) == "integer" and d.track >= 1, tostring(d.track))
assert(d.class == "ball", d.class)
for _, key in ipairs({ "x", "y", "w", "h", "age" }) do
	assert(math.type(d[key]) == "float", key)
end
assert(math.abs(d.x) <= 1 and math.abs(d.y) <= 1, "outside the window")
-- 4 degrees of 63 across, 2 units wide; late by the example's latency of 0.1 s.
assert(math.abs(d.w - 8 / 63) < 1e-9, d.w)
assert(d.age >= 0.1 and d.age < 2, d.age)

local none, why = vantrel.detections(7)
assert(none == nil and why:find("No view area 7"), why)
print(("detections: %s %d at %.3f %.3f, %.2f s old"):format(d.class, d.track, d.x, d.y, d.age))
