-- lgi_route.lua - the Lua-only route: Move and GetWidthHeight sent through lua-lgi's Gio, three ways
--
-- What a script on the camera would write without the module: it converts the
-- move to Q16.16 itself and calls the services through GDBus proxies made
-- once. How it builds each message is the first argument:
--   builder   GLib.Variant(type, values) on every call (lgi's marshalling, in Lua)
--   parse     GLib.Variant.parse of the message's text form on every call
--   once      the message built once (with the builder) and sent again each call
--
--   lua5.3 lgi_route.lua builder|parse|once [KIND ROUNDS N]
--
-- KIND is "move" or "width"; see route_loop.lua for how it is driven.
local here = debug.getinfo(1, 'S').source:match('^@(.*/)') or './'
local run = dofile(here .. 'route_loop.lua')

local lgi = require('lgi')
local Gio = lgi.Gio
local GLib = lgi.GLib

local VIEW = 1
-- 1920 pixels over a minimum of 320: the limit the stand-ins give view area 1.
local ZOOM_LIMIT = 6.0
local ABS = 1
local MOVE_TYPE = '(siiiiiiiiiiiiiiiiiiiiiiiiiiiii)'
local STREAM_PATH = '/vorlin-cgi/mjpg/video.cgi'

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

-- The 30 fields of a Move, as the coordinator takes them.
local function move_fields(pan, pan_type, tilt, tilt_type, zoom, zoom_type, speed)
	local zoom_q = zoom_type == ABS and spaced_zoom(zoom) or fixed_from_double(zoom)
	local speed_q = fixed_mul(fixed_from_double(speed), 100 << 16)
	return {
		'Vantrel', 0,
		0, fixed_from_double(pan), 1, pan_type,
		0, fixed_from_double(tilt), 1, tilt_type,
		0, zoom_q, 1, zoom_type,
		0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
		speed_q, 0, 0, 0,
	}
end

local function move_text(fields)
	local text = { string.format('(%q', fields[1]) }
	for i = 2, #fields do
		text[i] = string.format('%d', fields[i])
	end
	return table.concat(text, ', ') .. ')'
end

local function width_options(view)
	return string.format('camera=%d', view)
end

-- The same move the module is asked for: move(1, 0.25, ABS, -0.5, ABS, 3.0, ABS, 1.0).
local MOVE = { 0.25, ABS, -0.5, ABS, 3.0, ABS, 1.0 }

local builds = {
	builder = {
		move = function() return GLib.Variant(MOVE_TYPE, move_fields(table.unpack(MOVE))) end,
		width = function() return GLib.Variant('(ss)', { STREAM_PATH, width_options(VIEW) }) end,
	},
	parse = {
		move = function()
			return GLib.Variant.parse(nil, move_text(move_fields(table.unpack(MOVE))), nil, nil)
		end,
		width = function()
			return GLib.Variant.parse(nil,
				string.format('(%q, %q)', STREAM_PATH, width_options(VIEW)), nil, nil)
		end,
	},
}
do
	local move = GLib.Variant(MOVE_TYPE, move_fields(table.unpack(MOVE)))
	local width = GLib.Variant('(ss)', { STREAM_PATH, width_options(VIEW) })
	builds.once = {
		move = function() return move end,
		width = function() return width end,
	}
end

local build = builds[arg[1]]
if not build then
	error('lgi_route.lua: the first argument is builder, parse or once, not ' .. tostring(arg[1]))
end

local function proxy(name, path, interface)
	return Gio.DBusProxy.new_for_bus_sync(Gio.BusType.SYSTEM,
		Gio.DBusProxyFlags.DO_NOT_LOAD_PROPERTIES, nil, name, path, interface, nil)
end

local coordinator = assert(proxy('com.vorlin.PTZ.Coordinator',
	string.format('%s/%d', '/com/vorlin/PTZ/Coordinator', VIEW), 'com.vorlin.PTZ.Coordinator'))
local video = assert(proxy('com.vorlin.Streamer', '/com/vorlin/Streamer/Video',
	'com.vorlin.Streamer.Video'))

local function call(target, method, parameters)
	local reply, err = target:call_sync(method, parameters, Gio.DBusCallFlags.NONE, -1, nil)
	if not reply then
		error(tostring(err))
	end
	return reply
end

run({
	move = function() call(coordinator, 'Move', build.move()) end,
	width = function() assert(call(video, 'GetWidthHeight', build.width())[1] > 0) end,
}, { table.unpack(arg, 2) })
