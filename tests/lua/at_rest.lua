-- at_rest.lua - whether view area 1 has come to rest: two equal pans 0.2 s apart within 5 s
--
-- Prints "AT REST <pan>" or "MOVING <pan>".
local function pan()
	local p = getPosition(1)
	assert(#p == 3, "no position published")
	return p[1]
end

local last = pan()
for _ = 1, 25 do
	vantrel.sleep(0.2)
	local now = pan()
	if now == last then
		print(("AT REST %.6f"):format(now))
		return
	end
	last = now
end
print(("MOVING %.6f"):format(last))
