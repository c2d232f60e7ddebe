-- tick_route.lua - a tracking loop's tick from Lua 5.4 in vantrel-host: the module's bare calls, and vantrel.ptz's
--
--   vantrel-host --camera bench/camera.conf tick_route.lua KIND ROUNDS N
--
-- KIND (see route_loop.lua for ROUNDS and N):
--   bare              getPosition, then move with CONT pan and tilt and an ABS zoom:
--                     the module's functions a tick needs, called directly
--   follow            ptz.position, then ptz.steer with a zoom and upscale = false:
--                     the library's calls of examples/follow.lua's tick
--   profile           the same with a head profile taken (ptz.useProfile, head.profile)
--   profile_zooming   the same, but every 3 s to another zoom (2 or 2.4), which the
--                     head never reaches: the stand-ins' position does not move
--   position          getPosition alone
--   profile_position  ptz.position alone, with the profile
-- Each tick steers at other rates, with the zoom where the position read says it
-- is (as a tracking loop's zoom stands most of the time). The library's clock
-- moves on by 0.1 s a tick, as a 10 Hz loop's does, so that what the library does
-- with time (the head model's steps, the limits' interval) is the same however
-- fast the machine runs the ticks.
local here = debug.getinfo(1, 'S').source:match('^@(.*/)') or './'
local run = dofile(here .. 'route_loop.lua')
local ptz = require 'vantrel.ptz'

local VIEW = 1
local ABS, CONT = moveType.ABS, moveType.CONT
local TICK = 0.1

local clock = 0.0
ptz.setup({ now = function() return clock end, sleep = function(s) clock = clock + s end })
local max_speed = assert(ptz.getMaxSpeed(VIEW))
if arg[1] and arg[1]:find('^profile') then
	assert(ptz.useProfile(VIEW, here .. 'head.profile'))
end

local n = 0
-- The rates of the n-th tick.
local function aim()
	n = n + 1
	clock = clock + TICK
	return ((n % 7) - 3) / 10, ((n % 5) - 2) / 10
end

local function library_tick()
	local rpan, rtilt = aim()
	local _, _, zoom = assert(ptz.position(VIEW))
	assert(ptz.steer(VIEW, rpan, rtilt, zoom, max_speed, { upscale = false }))
end

run({
	bare = function()
		local rpan, rtilt = aim()
		local zoom = assert(getPosition(VIEW)[3])
		move(VIEW, rpan, CONT, rtilt, CONT, zoom, ABS, max_speed)
	end,
	follow = library_tick,
	profile = library_tick,
	profile_zooming = function()
		local rpan, rtilt = aim()
		assert(ptz.position(VIEW))
		local zoom = (n // 30) % 2 == 0 and 2.0 or 2.4
		assert(ptz.steer(VIEW, rpan, rtilt, zoom, max_speed, { upscale = false }))
	end,
	position = function() assert(getPosition(VIEW)[1]) end,
	profile_position = function()
		clock = clock + TICK
		assert(ptz.position(VIEW))
	end,
}, arg)
