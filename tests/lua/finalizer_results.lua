-- finalizer_results.lua - every call's result is its own, also when a finalizer calls the module
--
-- Run as: vantrel-host --camera camera.conf --group-store STORE finalizer_results.lua STORE_TOOL STORE
--
-- Making the table of a result may run finalizers; one that calls the module
-- in between must not hand its own result to the call that was delivering.
local check = require "check"
local tool, store = ...

local function q(text)
	return "'" .. text:gsub("'", "'\\''") .. "'"
end

for view, pan in pairs { [1] = 90.0, [2] = -36.0 } do
	local command = string.format("%s publish %s PTZ_POSITION_IS%d ZOOM_QUELM=i:%d TILT_DEG=f:%g PAN_DEG=f:%g",
		q(tool), q(store), view, view * 1000, -pan / 4, pan)
	assert(os.execute(command), command)
end
local one, two = getPosition(1), getPosition(2)
check.eq(#one, 3, "getPosition(1)")
check.eq(#two, 3, "getPosition(2)")
check.truthy(one[1] ~= two[1] and one[2] ~= two[2] and one[3] ~= two[3], "the two positions differ")

local function same(p, q)
	return #p == #q and p[1] == q[1] and p[2] == q[2] and p[3] == q[3]
end

local outer_wrong, inner_wrong, inner_calls = 0, 0, 0
local finalized = {
	__gc = function()
		inner_calls = inner_calls + 1
		if not same(getPosition(2), two) then
			inner_wrong = inner_wrong + 1
		end
	end,
}
for _ = 1, 20000 do
	setmetatable({}, finalized)
	if not same(getPosition(1), one) then
		outer_wrong = outer_wrong + 1
	end
end
collectgarbage()

check.truthy(inner_calls > 0, "finalizers called the module")
check.eq(outer_wrong, 0, "results of getPosition(1) that were not view area 1's")
check.eq(inner_wrong, 0, "results of getPosition(2) in finalizers that were not view area 2's")
check.done()
