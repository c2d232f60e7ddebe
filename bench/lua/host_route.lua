-- host_route.lua - the module's route: "move" and "getViewAreaWidth" called from Lua 5.4 in vantrel-host
--
--   vantrel-host --camera bench/camera.conf host_route.lua [KIND ROUNDS N]
--
-- KIND is "move" or "width"; see route_loop.lua for how it is driven.
local here = debug.getinfo(1, 'S').source:match('^@(.*/)') or './'
local run = dofile(here .. 'route_loop.lua')

local VIEW = 1
local ABS = moveType.ABS

run({
	-- The move lgi_route.lua sends.
	move = function() move(VIEW, 0.25, ABS, -0.5, ABS, 3.0, ABS, 1.0) end,
	width = function() assert(getViewAreaWidth(VIEW) > 0) end,
}, arg)
