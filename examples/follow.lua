-- follow.lua - follows a simulated object across the scene with continuous moves and zoom
--
--   vantrel-host [host options] examples/follow.lua [options]
--
--   --view N        view area to steer (1)
--   --duration S    seconds of following (20)
--   --tick S        seconds between two moves (0.1)
--   --out DIR       where follow.dat, follow-summary.txt and follow.png go (out)
--   --plain         plain status lines, also on a terminal
--   --no-plot       write the data but do not run gnuplot
--   --no-start      start from where the view points instead of the object
--
-- The detector is modelled: the object's path is known (pan(t), tilt(t) in
-- fractions of 180 degrees), and what a detector would report is the object's
-- offset from the view's centre, seen only while the object is inside the
-- field of view at the current zoom.

local here = (arg and arg[0] or ""):match("^(.*)/[^/]*$") or "."
package.path = package.path .. ";" .. here .. "/../lua/?.lua"
local ptz = require "vantrel.ptz"

local fmt = string.format

-- Options ---------------------------------------------------------------

local opts = {
	view = 1,
	duration = 20.0,
	tick = 0.1,
	out = "out",
	plain = false,
	plot = true,
	start = true,
}

local function usage(msg)
	io.stderr:write("follow.lua: ", msg, "\n",
		"usage: follow.lua [--view N] [--duration S] [--tick S] [--out DIR] [--plain] "
		.. "[--no-plot] [--no-start]\n")
	os.exit(2)
end

do
	local i = 1
	local function value(name)
		i = i + 1
		local v = arg[i]
		if v == nil then
			usage(name .. " needs a value")
		end
		return v
	end
	local function number(name, v, min)
		local n = tonumber(v)
		if not n or n ~= n or n < min or n == math.huge then
			usage(fmt("%s: %s is not a number >= %g", name, v, min))
		end
		return n
	end
	while arg and arg[i] do
		local a = arg[i]
		local name, inline = a:match("^(%-%-[%w-]+)=(.*)$")
		name = name or a
		local function get()
			return inline or value(name)
		end
		if name == "--view" then
			opts.view = math.tointeger(number(name, get(), -2147483648))
			if not opts.view then
				usage("--view takes an integer")
			end
		elseif name == "--duration" then
			opts.duration = number(name, get(), 0)
		elseif name == "--tick" then
			opts.tick = number(name, get(), 0.01)
		elseif name == "--out" then
			opts.out = get()
		elseif name == "--plain" then
			opts.plain = true
		elseif name == "--no-plot" then
			opts.plot = false
		elseif name == "--no-start" then
			opts.start = false
		elseif name == "--help" or name == "-h" then
			usage("follows a simulated object")
		else
			usage("unknown option " .. a)
		end
		i = i + 1
	end
end

local view = opts.view

-- The scene ------------------------------------------------------------------

-- The object crosses the scene and back every 20 seconds, bobbing up and down.
local PATH_PERIOD = 20.0
local function object_at(t)
	local w = 2 * math.pi * t / PATH_PERIOD
	return 0.4 * math.sin(w), 0.1 * math.sin(2 * w) - 0.05
end

-- Field of view at zoom factor 1 (fractions of 180 degrees): about 63 by 35 degrees.
local FOV_PAN, FOV_TILT = 0.35, 0.35 * 9 / 16

-- The detector: the object's offset from the view's centre, or nil when out of view.
local function detect(opan, otilt, vpan, vtilt, zoom)
	local ep, et = opan - vpan, otilt - vtilt
	if math.abs(ep) > FOV_PAN / (2 * zoom) or math.abs(et) > FOV_TILT / (2 * zoom) then
		return nil
	end
	return ep, et
end

-- Output ------------------------------------------------------------------------

local function shell_quote(s)
	return "'" .. s:gsub("'", "'\\''") .. "'"
end

local function open_out(name)
	local path = opts.out .. "/" .. name
	local f = io.open(path, "w")
	if not f then
		os.execute("mkdir -p " .. shell_quote(opts.out))
		local err
		f, err = io.open(path, "w")
		if not f then
			io.stderr:write("follow.lua: ", err, "\n")
			os.exit(1)
		end
	end
	return f, path
end

local live = not opts.plain and os.execute("[ -t 1 ]") == true

-- Angles in degrees, as a person reads them (the data file keeps fractions of 180).
local function status(t, err, pan, tilt, zoom, seen)
	local line = fmt("t=%5.1f s  error=%6.2f deg%s  pan=%+7.2f deg  tilt=%+6.2f deg  zoom=%5.2fx",
		t, err * 180, seen and "" or " (lost)", pan * 180, tilt * 180, zoom)
	if live then
		io.stdout:write("\r", line, "\27[K")
	else
		io.stdout:write(line, "\n")
	end
	io.stdout:flush()
end

local function check(ok, err, ...)
	if not ok then
		io.stderr:write("follow.lua: ", tostring(err), "\n")
		ptz.stop(view)
		os.exit(1)
	end
	return ok, err, ...
end

-- Limits and start -----------------------------------------------------------------

local max_speed = check(ptz.getMaxSpeed(view))
local _, max_zoom = check(ptz.zoomRange(view, { upscale = false }))
print(fmt("follow.lua: view area %d, maximum speed %.3f, zoom 1 to %.2f without upscaling, "
	.. "%.0f s", view, max_speed, max_zoom, opts.duration))

if opts.start then
	-- Begin on the object, wide, so that the detector sees it from the first tick.
	local p0, t0 = object_at(0)
	check(ptz.moveTo(view, p0, t0, nil, 1.0))
	check(ptz.waitSettled(view, 0.002, 300, 15000))
end

-- Following ------------------------------------------------------------------------

-- Proportional-integral control of the continuous pan and tilt rates (fractions
-- of the axes' top rates), sent at the camera's maximum speed.
local KP, KI, I_LIMIT = 10.0, 10.0, 0.5
-- Zoom in while the object stays near the centre, out when it drifts off.
local ZOOM_IN_BELOW, ZOOM_OUT_ABOVE, ZOOM_STEP = 0.2, 0.45, 1.04

local data, data_path = open_out("follow.dat")
data:write("# t  object_pan object_tilt  view_pan view_tilt  zoom  error  seen\n")

-- The integral part, held while the command is already at the top rate in the
-- same direction, so that it does not wind up while the head cannot follow.
local function integrate(i, e, dt)
	local out = KP * e + i
	if (out >= 1.0 and e > 0) or (out <= -1.0 and e < 0) then
		return i
	end
	return math.max(-I_LIMIT, math.min(I_LIMIT, i + KI * e * dt))
end

local ipan, itilt = 0.0, 0.0
local zoom_target = 1.0
local sum, worst, worst_t, samples, lost = 0.0, 0.0, 0.0, 0, 0
local last_status = -math.huge
local start = ptz.now()
local next_tick = start
local last_t = 0.0

while true do
	local t = ptz.now() - start
	if t > opts.duration then
		break
	end
	local pan, tilt, zoom = check(ptz.position(view))
	local opan, otilt = object_at(t)
	local err = math.sqrt((opan - pan) ^ 2 + (otilt - tilt) ^ 2)
	local ep, et = detect(opan, otilt, pan, tilt, zoom)
	local dt = t - last_t
	last_t = t

	local vpan, vtilt
	if ep then
		ipan = integrate(ipan, ep, dt)
		itilt = integrate(itilt, et, dt)
		vpan, vtilt = KP * ep + ipan, KP * et + itilt
		-- How far off centre the object is, as a part of the half field of view.
		local off = math.max(math.abs(ep) / (FOV_PAN / 2), math.abs(et) / (FOV_TILT / 2)) * zoom
		if off < ZOOM_IN_BELOW then
			zoom_target = math.min(max_zoom, zoom_target * ZOOM_STEP)
		elseif off > ZOOM_OUT_ABOVE then
			zoom_target = math.max(1.0, zoom_target / ZOOM_STEP)
		end
	else
		-- Lost: keep the last rates, zoom out to find it again.
		lost = lost + 1
		vpan, vtilt = ipan, itilt
		zoom_target = 1.0
	end
	check(ptz.steer(view, vpan, vtilt, zoom_target, max_speed, { upscale = false }))

	samples = samples + 1
	sum = sum + err
	if err > worst then
		worst, worst_t = err, t
	end
	data:write(fmt("%.3f %.6f %.6f %.6f %.6f %.4f %.6f %d\n", t, opan, otilt, pan, tilt, zoom, err,
		ep and 1 or 0))
	if live or t - last_status >= 1.0 then
		status(t, err, pan, tilt, zoom, ep ~= nil)
		last_status = t
	end

	next_tick = next_tick + opts.tick
	local wait = next_tick - ptz.now()
	if wait > 0 then
		ptz.sleep(wait)
	else
		next_tick = ptz.now() -- fell behind: do not try to catch up in a burst
	end
end

ptz.stop(view)
data:close()
if live then
	io.stdout:write("\n")
end

-- Summary and plot ------------------------------------------------------------------

local mean = samples > 0 and sum / samples or 0.0
local summary = {
	"# follow.lua: tracking error in fractions of 180 degrees (degrees in the comments)",
	fmt("view = %d", view),
	fmt("duration_s = %.2f", opts.duration),
	fmt("samples = %d", samples),
	fmt("mean_error = %.6f   # %.2f degrees", mean, mean * 180),
	fmt("worst_error = %.6f  # %.2f degrees at %.1f s", worst, worst * 180, worst_t),
	fmt("lost_samples = %d", lost),
}
local f, summary_path = open_out("follow-summary.txt")
f:write(table.concat(summary, "\n"), "\n")
f:close()
print(fmt("follow.lua: %d samples, mean error %.2f degrees, worst %.2f degrees at %.1f s, "
	.. "object out of view in %d", samples, mean * 180, worst * 180, worst_t, lost))
print("follow.lua: summary in " .. summary_path .. ", data in " .. data_path)

if opts.plot then
	local png = opts.out .. "/follow.png"
	local function q(s)
		return "'" .. s:gsub("'", "''") .. "'"
	end
	local plot = table.concat({
		"set terminal pngcairo size 1000,900 noenhanced",
		"set output " .. q(png),
		"set key top right",
		"set grid",
		fmt("set multiplot layout 3,1 title %s", q(fmt(
			"Following a simulated object on view area %d: mean error %.2f deg, worst %.2f deg",
			view, mean * 180, worst * 180))),
		"set ylabel 'pan (degrees)'",
		fmt("plot %s using 1:($2*180) with lines lw 2 title 'object', "
			.. "'' using 1:($4*180) with lines lw 2 title 'view centre'", q(data_path)),
		"set ylabel 'tilt (degrees)'",
		fmt("plot %s using 1:($3*180) with lines lw 2 title 'object', "
			.. "'' using 1:($5*180) with lines lw 2 title 'view centre'", q(data_path)),
		"set ylabel 'error (degrees)'",
		"set xlabel 'time (s)'",
		"set y2label 'zoom factor'",
		"set y2tics",
		fmt("plot %s using 1:($7*180) with lines lw 2 title 'tracking error', "
			.. "'' using 1:6 axes x1y2 with lines lw 2 title 'zoom'", q(data_path)),
		"unset multiplot",
		"",
	}, "\n")
	local gp = io.popen("gnuplot 2>&1", "w")
	local ok = gp and gp:write(plot) and gp:close()
	if ok then
		print("follow.lua: plot in " .. png)
	else
		io.stderr:write("follow.lua: gnuplot failed; the data is in ", data_path, "\n")
		os.exit(1)
	end
end
