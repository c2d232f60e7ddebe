-- host_route.lua - the module's route: "move" and "getViewAreaWidth" called from Lua 5.4 in vantrel-host
--
--   vantrel-host --camera bench/camera.conf host_route.lua
--                             serve "move N", "width N", "quit" lines on stdin,
--                             answering "done" after each batch of N calls
--   vantrel-host ... host_route.lua move|width N
--                             one warm call, then N calls, then exit
local VIEW = 1
local ABS = moveType.ABS

local calls = {
	-- The move lgi_route.lua builds by hand.
	move = function() move(VIEW, 0.25, ABS, -0.5, ABS, 3.0, ABS, 1.0) end,
	width = function() assert(getViewAreaWidth(VIEW) > 0) end,
}

local function run(what, n)
	local call = assert(calls[what], 'unknown call ' .. tostring(what))
	for _ = 1, n do
		call()
	end
end

if arg[1] then
	run(arg[1], 1)
	run(arg[1], assert(tonumber(arg[2]), 'count expected'))
	return
end

for line in io.lines() do
	local what, n = line:match('^(%a+) (%d+)$')
	if line == 'quit' then
		break
	end
	run(what, tonumber(n))
	io.write('done\n')
	io.flush()
end
