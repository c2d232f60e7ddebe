-- lgi_route.lua - the Lua-only route: Move and GetWidthHeight built and sent through lua-lgi's Gio
--
-- What a script on the camera would write without the module: it converts the
-- move to Q16.16 itself and calls the services through GDBus proxies made once.
--
--   lua5.3 lgi_route.lua                  serve "move N", "width N", "quit" lines on stdin,
--                                         answering "done" after each batch of N calls
--   lua5.3 lgi_route.lua move|width N     one warm call, then N calls, then exit
local lgi = require('lgi')
local Gio = lgi.Gio
local GLib = lgi.GLib

local VIEW = 1
-- 1920 pixels over a minimum of 320: the limit the stand-ins give view area 1.
local ZOOM_LIMIT = 6.0
local ABS = 1

local function trunc(x)
	if x >= 0 then
		return math.floor(x)
	end
	return math.ceil(x)
end

local function fixed_from_double(x)
	local t = x > 0 and x * 65536.0 + 0.5 or x * 65536.0 - 0.5
	if t >= 2147483648.0 then
		return 2147483647
	elseif t <= -2147483649.0 then
		return -2147483648
	end
	return trunc(t)
end

local function wrap32(n)
	n = n & 0xFFFFFFFF
	if n >= 0x80000000 then
		n = n - 0x100000000
	end
	return n
end

local function fixed_div(a, b)
	local half = (b < 0 and -b or b) // 2
	if a < 0 then
		half = -half
	end
	local dividend = a * 65536 + half
	local q = dividend // b
	if q < 0 and q * b ~= dividend then
		q = q + 1 -- // floors; the module truncates toward zero
	end
	return wrap32(q)
end

local function fixed_mul(a, b)
	return wrap32((a * b + 32768) >> 16)
end

local function spaced_zoom(zoom)
	local limit = fixed_from_double(ZOOM_LIMIT)
	local z = fixed_from_double(zoom)
	local n = fixed_div(limit, 65536 - limit)
	local k = fixed_div(65536 - z, z)
	return fixed_mul(n, k)
end

local function proxy(name, path, interface)
	return Gio.DBusProxy.new_for_bus_sync(Gio.BusType.SYSTEM,
		Gio.DBusProxyFlags.DO_NOT_LOAD_PROPERTIES, nil, name, path, interface, nil)
end

local coordinator = assert(proxy('com.vorlin.PTZ.Coordinator',
	string.format('%s/%d', '/com/vorlin/PTZ/Coordinator', VIEW), 'com.vorlin.PTZ.Coordinator'))
local video = assert(proxy('com.vorlin.Streamer', '/com/vorlin/Streamer/Video',
	'com.vorlin.Streamer.Video'))

-- The same move the module is asked for: move(1, 0.25, ABS, -0.5, ABS, 3.0, ABS, 1.0).
local function move(pan, pan_type, tilt, tilt_type, zoom, zoom_type, speed)
	local zoom_q = zoom_type == ABS and spaced_zoom(zoom) or fixed_from_double(zoom)
	local speed_q = fixed_mul(fixed_from_double(speed), 100 << 16)
	local parameters = GLib.Variant('(siiiiiiiiiiiiiiiiiiiiiiiiiiiii)', {
		'Vantrel', 0,
		0, fixed_from_double(pan), 1, pan_type,
		0, fixed_from_double(tilt), 1, tilt_type,
		0, zoom_q, 1, zoom_type,
		0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
		speed_q, 0, 0, 0,
	})
	local reply, err = coordinator:call_sync('Move', parameters, Gio.DBusCallFlags.NONE, -1, nil)
	if not reply then
		error(tostring(err))
	end
end

local function width()
	local parameters = GLib.Variant('(ss)',
		{ '/vorlin-cgi/mjpg/video.cgi', string.format('camera=%d', VIEW) })
	local reply, err = video:call_sync('GetWidthHeight', parameters, Gio.DBusCallFlags.NONE, -1,
		nil)
	if not reply then
		error(tostring(err))
	end
	return reply[1]
end

local calls = {
	move = function() move(0.25, ABS, -0.5, ABS, 3.0, ABS, 1.0) end,
	width = function() assert(width() > 0) end,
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
