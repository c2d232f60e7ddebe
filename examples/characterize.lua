-- characterize.lua - measures how a view area's head moves and writes a profile the simulator replays
--
--   vantrel-host [host options] examples/characterize.lua --pan MIN MAX --tilt MIN MAX [options]
--
--   --view N          view area to measure (1)
--   --pan MIN MAX     pan it may move within, fractions of 180 degrees (required)
--   --tilt MIN MAX    tilt it may move within, fractions of 180 degrees (required)
--   --zoom MIN MAX    zoom factors it may use; without it the zoom is not measured
--   --out DIR         where it writes profile.conf, report.txt, steps.txt, steps.dat and
--                     steps.png (out/characterize)
--   --no-plot         write the data but do not run gnuplot
--
-- It uses only the module's six functions (and a sleep and a clock), so it runs on
-- a camera's own host as well as on the simulator. Every move is an absolute move
-- inside the ranges given, at speeds up to getMaxSpeed; at the end, and when it is
-- interrupted (Ctrl-C) or fails, the head is sent back to where it started.
--
-- The profile holds the keys of a [view N] section for the rates and the head
-- dynamics; a camera description takes it with "profile = profile.conf".

local here = (arg and arg[0] or ""):match("^(.*)/[^/]*$") or "."
package.path = package.path .. ";" .. here .. "/../lua/?.lua"
local ptz = require "vantrel.ptz"

local fmt = string.format

-- Options -----------------------------------------------------------------------------------

local opts = { view = 1, out = "out/characterize", plot = true }

local function usage(msg)
	io.stderr:write("characterize.lua: ", msg, "\n",
		"usage: characterize.lua --pan MIN MAX --tilt MIN MAX [--zoom MIN MAX] [--view N] "
		.. "[--out DIR] [--no-plot]\n")
	os.exit(2)
end

do
	local i = 1
	local function number(name)
		i = i + 1
		local n = tonumber(arg[i])
		if not n or n ~= n or math.abs(n) == math.huge then
			usage(fmt("%s takes numbers, got %s", name, tostring(arg[i])))
		end
		return n
	end
	local function range(name, lo, hi)
		local a, b = number(name), number(name)
		if not (lo <= a and a < b and b <= hi) then
			usage(fmt("%s %g %g: expected %g <= MIN < MAX <= %g", name, a, b, lo, hi))
		end
		return { a, b }
	end
	while arg and arg[i] do
		local a = arg[i]
		if a == "--view" then
			opts.view = math.tointeger(number(a))
			if not opts.view then
				usage("--view takes an integer")
			end
		elseif a == "--pan" then
			opts.pan = range(a, -1, 1)
		elseif a == "--tilt" then
			opts.tilt = range(a, -1, 1)
		elseif a == "--zoom" then
			opts.zoom = range(a, 1, math.huge)
		elseif a == "--out" then
			i = i + 1
			opts.out = arg[i] or usage("--out needs a directory")
		elseif a == "--no-plot" then
			opts.plot = false
		elseif a == "--help" or a == "-h" then
			usage("measures a view area's head and writes a profile")
		else
			usage("unknown option " .. a)
		end
		i = i + 1
	end
	if not opts.pan or not opts.tilt then
		usage("--pan and --tilt are needed: the head moves only within the ranges given")
	end
end

local view = opts.view
local POLL = 0.002        -- seconds between two position reads
local SETTLED = 0.25      -- seconds without change that count as having arrived
local MARGIN = 0.1        -- part of a range at each end used only to take up slack
local SPEEDS = { 1.0, 0.5, 0.25 } -- parts of the highest speed the step responses use
local REVERSALS = 3       -- reversals measured per axis for the slack

-- The camera ------------------------------------------------------------------------------

-- A query's value, or the end with its message.
local function need(value, err)
	if not value then
		io.stderr:write("characterize.lua: ", err, "\n")
		os.exit(1)
	end
	return value
end

local max_speed = need(ptz.getMaxSpeed(view))
if max_speed <= 0 then
	io.stderr:write(fmt("characterize.lua: view area %d allows no motion (maximum speed %g)\n",
		view, max_speed))
	os.exit(1)
end
local limit = 1.0
if opts.zoom then
	limit = need(ptz.getMaxZoomFactorWithUpscaling(view))
	if opts.zoom[2] > limit then
		usage(fmt("--zoom %g %g: the view area zooms to %g at most", opts.zoom[1], opts.zoom[2],
			limit))
	end
end

-- Spaced zoom, on the module's scale: zoom = 1 / ((1 - s) + s / L).
local function spaced(z)
	if limit <= 1 then
		return 0
	end
	return (1 - 1 / z) * limit / (limit - 1)
end
local function factor(s)
	return 1 / ((1 - s) + s / limit)
end

local ABS, CONT = moveType.ABS, moveType.CONT

-- The position: pan and tilt in fractions of 180 degrees, zoom as spaced zoom.
local function read()
	local pan, tilt, z = ptz.position(view)
	if not pan then
		error(tilt, 0)
	end
	return pan, tilt, spaced(z)
end

-- The axes: each moves alone, the other two held by continuous moves of 0.
local axes = {
	pan = {
		name = "pan", unit = 180, unit_name = "degrees", quantum = 1e-7,
		send = function(v, kind, speed) move(view, v, kind, 0, CONT, 0, CONT, speed) end,
		get = function() local p = read(); return p end,
	},
	tilt = {
		name = "tilt", unit = 180, unit_name = "degrees", quantum = 1e-7,
		send = function(v, kind, speed) move(view, 0, CONT, v, kind, 0, CONT, speed) end,
		get = function() local _, t = read(); return t end,
	},
	zoom = {
		name = "zoom", unit = 1, unit_name = "spaced zoom", quantum = 1 / 9998,
		send = function(v, kind, speed)
			move(view, 0, CONT, 0, CONT, kind == ABS and factor(v) or v, kind, speed)
		end,
		get = function() local _, _, s = read(); return s end,
	},
}
-- Steps run from lo to hi; min and max are the range given.
local function set_range(axis, min, max)
	axis.min, axis.max = min, max
	axis.lo, axis.hi = min + MARGIN * (max - min), max - MARGIN * (max - min)
end
set_range(axes.pan, opts.pan[1], opts.pan[2])
set_range(axes.tilt, opts.tilt[1], opts.tilt[2])
if opts.zoom then
	set_range(axes.zoom, spaced(opts.zoom[1]), spaced(opts.zoom[2]))
end

local function stop_all()
	move(view, 0, CONT, 0, CONT, 0, CONT, 0)
end

-- Waiting and sampling ---------------------------------------------------------------------

-- Reads the axis every POLL seconds from the moment the move is sent until it has covered
-- half its way and stood still for SETTLED seconds. Gives the samples at which the
-- position changed: {t, x} with t in seconds since the move was sent. A change is seen on
-- average half a read late: the times are taken back by that much.
local function record_move(axis, target, speed)
	local x0 = axis.get()
	local samples = { { 0.0, x0 } }
	local t0 = ptz.now()
	axis.send(target, ABS, speed)
	local last, still_since, halfway = x0, 0.0, false
	local distance = math.abs(target - x0)
	local reads = 0
	while true do
		ptz.sleep(POLL)
		local t = ptz.now() - t0
		local x = axis.get()
		reads = reads + 1
		if x ~= last then
			samples[#samples + 1] = { t, x }
			last, still_since = x, t
			halfway = halfway or math.abs(x - x0) >= distance / 2
		elseif halfway and t - still_since >= SETTLED then
			local late = t / reads / 2
			for i = 2, #samples do
				samples[i][1] = samples[i][1] - late
			end
			return samples
		end
		if t > 60 then
			error(fmt("view area %d: %s did not arrive at %.4f within 60 s (at %.4f)", view,
				axis.name, target, x), 0)
		end
	end
end

-- Moves the axis to target at the highest speed and waits there.
local function go(axis, target)
	if math.abs(axis.get() - target) > axis.quantum then
		record_move(axis, target, max_speed)
	end
end

-- Arrives at target (lo or hi) moving upwards (+1) or downwards (-1), so that any slack of
-- the drive is taken up in that direction: it first goes most of the margin beyond.
local function approach(axis, target, direction)
	local before = target - direction * 0.8 * MARGIN * (axis.max - axis.min)
	go(axis, math.max(axis.min, math.min(axis.max, before)))
	go(axis, target)
end

-- Fitting ------------------------------------------------------------------------------------

-- Least squares line y = slope x + intercept.
local function line_fit(xs, ys)
	local n = #xs
	if n < 2 then
		return nil
	end
	local sx, sy, sxx, sxy = 0, 0, 0, 0
	for i = 1, n do
		sx, sy = sx + xs[i], sy + ys[i]
		sxx, sxy = sxx + xs[i] * xs[i], sxy + xs[i] * ys[i]
	end
	local den = n * sxx - sx * sx
	if den == 0 then
		return nil
	end
	local slope = (n * sxy - sx * sy) / den
	return slope, (sy - slope * sx) / n
end

local function median(list)
	if #list == 0 then
		return nil
	end
	local s = {}
	for i, v in ipairs(list) do
		s[i] = v
	end
	table.sort(s)
	local n = #s
	return n % 2 == 1 and s[(n + 1) // 2] or (s[n // 2] + s[n // 2 + 1]) / 2
end

-- The same, fitted again without the points that lie off the first line by more than
-- three times the median distance (reads that came late).
local function robust_fit(xs, ys)
	local slope, intercept = line_fit(xs, ys)
	if not slope then
		return nil
	end
	local off = {}
	for i = 1, #xs do
		off[i] = math.abs(ys[i] - (slope * xs[i] + intercept))
	end
	local limit = 3 * median(off)
	local kx, ky = {}, {}
	for i = 1, #xs do
		if off[i] <= limit then
			kx[#kx + 1], ky[#ky + 1] = xs[i], ys[i]
		end
	end
	if #kx < #xs and #kx >= 3 then
		return line_fit(kx, ky)
	end
	return slope, intercept
end

-- The time at which the progress first reaches y, interpolated between samples.
local function time_at(steps, y)
	for i = 2, #steps do
		local a, b = steps[i - 1], steps[i]
		if b[2] >= y then
			if b[2] == a[2] then
				return b[1]
			end
			return a[1] + (b[1] - a[1]) * (y - a[2]) / (b[2] - a[2])
		end
	end
	return nil
end

-- A step response: progress y(t) from 0 to D along the direction of the move. The
-- cruise is a line fitted to the middle of the way; acceleration bends the start above
-- that line (y = a/2 (t - t0)^2), braking the end below it (D - y = d/2 (ts - t)^2): a
-- line through the square roots of those parts gives a or d and the start t0.
local function analyse(axis, samples, x0)
	local x_end = samples[#samples][2]
	local dir = x_end >= x0 and 1 or -1
	local D = math.abs(x_end - x0)
	local ys = {}
	for i, s in ipairs(samples) do
		ys[i] = { s[1], dir * (s[2] - x0) }
	end
	local r = { D = D, dir = dir, progress = ys }

	-- Intervals between changes: the publishing tick.
	local gaps = {}
	for i = 3, #ys - 1 do
		gaps[#gaps + 1] = ys[i][1] - ys[i - 1][1]
	end
	r.tick = median(gaps)

	local ct, cy = {}, {}
	for _, s in ipairs(ys) do
		if s[2] >= 0.3 * D and s[2] <= 0.7 * D then
			ct[#ct + 1], cy[#cy + 1] = s[1], s[2]
		end
	end
	local V, b = line_fit(ct, cy)
	if not V or V <= 0 then
		return nil
	end
	r.V = V
	r.t_line = -b / V -- where the cruise line starts from 0
	-- Off the line by more than a few quanta, a small part of the way, or what 4 ms of
	-- error in the time of a read would make at this speed.
	local thr = math.max(5 * axis.quantum, 0.002 * D, 0.004 * V)

	local at, ar, dt, dr = {}, {}, {}, {}
	for _, s in ipairs(ys) do
		local t, y = s[1], s[2]
		local above = y - (V * t + b)
		if y > 5 * axis.quantum and above > thr and y < 0.3 * D then
			at[#at + 1], ar[#ar + 1] = t, math.sqrt(y)
		elseif D - y > 5 * axis.quantum and -above > thr and y > 0.7 * D then
			dt[#dt + 1], dr[#dr + 1] = t, math.sqrt(D - y)
		end
	end
	if #at >= 4 then
		local k, c = robust_fit(at, ar)
		if k and k > 0 then
			r.accel, r.accel_points = 2 * k * k, #at
			r.t_start = -c / k
		end
	end
	if not r.t_start then
		r.t_start = r.t_line -- the acceleration is too quick to see
	end
	if #dt >= 4 then
		local k = robust_fit(dt, dr)
		if k and k < 0 then
			r.decel, r.decel_points = 2 * k * k, #dt
		end
	end
	r.t10, r.t50, r.t90 = time_at(ys, 0.1 * D), time_at(ys, 0.5 * D), time_at(ys, 0.9 * D)
	r.t_end = time_at(ys, D)
	return r
end

-- Measuring ------------------------------------------------------------------------------------

local steps = {} -- every step response, in the order measured

local function measured_step(axis, from, to, speed, kind)
	local pan, err, zoom = ptz.position(view)
	if not pan then
		error(err, 0)
	end
	local samples = record_move(axis, to, speed)
	local r = analyse(axis, samples, samples[1][2])
	if not r then
		error(fmt("view area %d: the %s step from %.4f to %.4f at %.0f%% showed no cruise", view,
			axis.name, from, to, speed * 100), 0)
	end
	r.axis, r.speed, r.kind, r.from, r.to, r.zoom = axis.name, speed, kind, from, to, zoom
	steps[#steps + 1] = r
	return r
end

-- Is there motion within a window after a move at speed? The move is stopped again.
local function moves_at(axis, speed, window)
	local x0 = axis.get()
	axis.send(axis.hi, ABS, speed)
	local t0 = ptz.now()
	local moved = false
	while ptz.now() - t0 < window do
		ptz.sleep(POLL)
		if math.abs(axis.get() - x0) > 3 * axis.quantum then
			moved = true
			break
		end
	end
	stop_all()
	ptz.sleep(0.1)
	local t1 = ptz.now()
	local last = axis.get()
	-- Until it stands still again.
	while ptz.now() - t1 < 5 do
		ptz.sleep(0.05)
		local x = axis.get()
		if x == last then
			break
		end
		last = x
	end
	return moved
end

-- The lowest speed (a fraction of the command range) that moves the axis, to within a few
-- percent; 0 when even the lowest tried moves it.
local function minimum_speed(axis, latency)
	approach(axis, axis.lo, 1)
	local window = latency + 0.4
	local lo, hi = 0.005, 0.25 * max_speed
	if moves_at(axis, lo, window) then
		return 0, lo
	end
	for _ = 1, 8 do
		if hi - lo <= 0.02 * hi then
			break
		end
		local mid = (lo + hi) / 2
		if moves_at(axis, mid, window) then
			hi = mid
		else
			lo = mid
		end
		if axis.get() > axis.lo + 0.5 * (axis.hi - axis.lo) then
			approach(axis, axis.lo, 1)
		end
	end
	return hi, lo
end

local results = {}

local function measure_axis(axis)
	print(fmt("characterize.lua: measuring %s between %.4f and %.4f", axis.name, axis.lo, axis.hi))
	io.stdout:flush()
	local res = { steps = {} }
	results[axis.name] = res
	-- Slower steps go a shorter way: acceleration and braking take less of it.
	local to
	for _, part in ipairs(SPEEDS) do
		to = axis.lo + (axis.hi - axis.lo) * math.max(part, 0.4)
		approach(axis, axis.lo, 1)
		res.steps[part] = measured_step(axis, axis.lo, to, part * max_speed, "up")
	end
	-- Straight back at the lowest speed: a reversal, where slack costs the most time. One
	-- reversal varies by a good part of the slack (where within a tick the motion shows):
	-- the slack is the median of REVERSALS of them, each behind a step up of its own.
	local slowest = SPEEDS[#SPEEDS]
	res.reversals = {}
	for k = 1, axis.name == "zoom" and 1 or REVERSALS do
		local up = res.steps[slowest]
		if k > 1 then
			approach(axis, axis.lo, 1)
			up = measured_step(axis, axis.lo, to, slowest * max_speed, "up")
		end
		local back = measured_step(axis, to, axis.lo, slowest * max_speed, "reversed")
		res.reversals[k] = { up = up, back = back }
	end

	-- Acceleration and braking from the step that shows most of them.
	local most_a, most_d = 0, 0
	for _, part in ipairs(SPEEDS) do
		local r = res.steps[part]
		if r.accel and r.accel_points > most_a then
			res.accel, most_a = r.accel, r.accel_points
		end
		if r.decel and r.decel_points > most_d then
			res.decel, most_d = r.decel, r.decel_points
		end
	end
	-- Where the acceleration was too short to fit, the start is the cruise line's
	-- less the time the acceleration costs, V / 2a.
	local latencies = {}
	for _, r in pairs(res.steps) do
		if not r.accel and res.accel then
			r.t_start = r.t_line - r.V / (2 * res.accel)
		end
		latencies[#latencies + 1] = r.t_start
	end
	res.latency = median(latencies)
	res.min_speed, res.min_speed_no = minimum_speed(axis, res.latency)
	return res
end

-- With the zoom at its narrow end, is the pan slower by the zoom factor?
local function measure_zoom_dependence()
	local pan, zoom = axes.pan, axes.zoom
	go(zoom, zoom.hi)
	approach(pan, pan.lo, 1)
	local r = measured_step(pan, pan.lo, pan.hi, max_speed, "zoomed")
	go(zoom, zoom.lo)
	return r
end

-- The work ------------------------------------------------------------------------------------

local start_pan, start_tilt, start_zoom = ptz.position(view)
if not start_pan then
	io.stderr:write("characterize.lua: ", start_tilt, "\n")
	os.exit(1)
end
for name, v in pairs({ pan = start_pan, tilt = start_tilt }) do
	local r = opts[name]
	if v < r[1] or v > r[2] then
		usage(fmt("the view points at %s %.4f, outside --%s %g %g", name, v, name, r[1], r[2]))
	end
end
if opts.zoom and (start_zoom < opts.zoom[1] - 1e-3 or start_zoom > opts.zoom[2] + 1e-3) then
	usage(fmt("the view is at zoom %.3f, outside --zoom %g %g", start_zoom, opts.zoom[1],
		opts.zoom[2]))
end

local function work()
	local t_begin = ptz.now()
	if opts.zoom then
		go(axes.zoom, axes.zoom.lo)
	end
	measure_axis(axes.pan)
	measure_axis(axes.tilt)
	if opts.zoom then
		measure_axis(axes.zoom)
		results.zoomed = measure_zoom_dependence()
	end
	return ptz.now() - t_begin
end

-- Without --zoom the zoom never moved, and is held (an absolute zoom needs a zoom limit).
local function send_back()
	stop_all()
	move(view, start_pan, ABS, start_tilt, ABS, opts.zoom and start_zoom or 0,
		opts.zoom and ABS or CONT, max_speed)
end

local ok, took = pcall(work)
if not ok then
	-- Whatever went wrong, the head goes back; after Ctrl-C there is no waiting.
	pcall(send_back)
	if tostring(took):find("interrupted!", 1, true) then
		io.stderr:write("characterize.lua: interrupted; the head was sent back to where it "
			.. "started, nothing was written\n")
		os.exit(130)
	end
	io.stderr:write("characterize.lua: ", tostring(took), "\n")
	os.exit(1)
end

-- Figures --------------------------------------------------------------------------------------

-- The rate at 100 percent: the top speed measured, over its share of the range. Above the
-- highest speed allowed the rate is taken as proportional.
local profile = {}
local report = {}
local function say(...)
	report[#report + 1] = fmt(...)
end

local ticks = {}
for _, r in ipairs(steps) do
	ticks[#ticks + 1] = r.tick
end
local tick = median(ticks) or 0.02

local function figures(name)
	local res, axis = results[name], axes[name]
	local top = res.steps[1.0]
	local rate = top.V / max_speed
	if name ~= "zoom" and results.zoomed and results.zoomed_on then
		rate = rate * factor(axes.zoom.lo)
	end
	res.rate = rate
	-- The table in the axis' own unit; the profile's keys keep the description's units.
	local u = axis.unit
	say("%s: rates in %s per second, accelerations in %s per second squared; steps from "
		.. "%.4g to %.4g %s, measured at zoom %.2fx", name, axis.unit_name, axis.unit_name,
		axis.lo * u, axis.hi * u, axis.unit_name, top.zoom)
	say("  %-8s %-10s %-10s %-10s %-10s %-10s", "speed", "rate", "of top", "accel", "decel",
		"start s")
	local curve, bent = {}, false
	for _, part in ipairs(SPEEDS) do
		local r = res.steps[part]
		local speed = part * max_speed
		local fraction = r.V / (top.V / max_speed) -- of the rate at 100 percent
		if math.abs(fraction - speed) > 0.03 * speed + 0.002 then
			bent = true
		end
		curve[#curve + 1] = { speed, fraction }
		say("  %-8s %-10.5g %-10.4f %-10s %-10s %-10.3f", fmt("%.4g%%", speed * 100), r.V * u,
			fraction, r.accel and fmt("%.5g", r.accel * u) or "-",
			r.decel and fmt("%.5g", r.decel * u) or "-", r.t_start)
	end
	profile[#profile + 1] = fmt("%s_rate = %.6g", name, rate)
	local accel, decel = res.accel, res.decel
	if accel then
		profile[#profile + 1] = fmt("%s_accel = %.6g", name, accel)
	else
		say("  acceleration: faster than one tick shows (unlimited)")
	end
	if decel then
		profile[#profile + 1] = fmt("%s_decel = %.6g", name, decel)
	else
		say("  braking: faster than one tick shows (unlimited)")
	end
	if res.min_speed > 0 then
		-- The lowest speed lies between the two ends of the last bracket: its middle.
		local middle = (res.min_speed + res.min_speed_no) / 2
		profile[#profile + 1] = fmt("%s_min_speed = %.4g", name, middle * 100)
		say("  minimum speed: %.3f%% +- %.3f (no motion at %.3f%%, motion at %.3f%%)",
			middle * 100, (res.min_speed - middle) * 100, res.min_speed_no * 100,
			res.min_speed * 100)
	else
		say("  minimum speed: none seen (moves at %.2f%%)", res.min_speed_no * 100)
	end
	if bent then
		local points = {}
		table.sort(curve, function(a, b) return a[1] < b[1] end)
		for _, p in ipairs(curve) do
			-- The point at 100 percent is the rate itself.
			if p[1] < 1 then
				points[#points + 1] = fmt("%.4g:%.4f", p[1] * 100, math.min(1, p[2]))
			end
		end
		profile[#profile + 1] = fmt("%s_speed_curve = %s", name, table.concat(points, " "))
		say("  the rate is not proportional to the speed: a speed curve is written")
	end
	if name ~= "zoom" then
		-- Behind a reversal the cruise runs late by slack / speed.
		local each = {}
		for k, pair in ipairs(res.reversals) do
			each[k] = math.max(0, (pair.back.t_line - pair.up.t_line) * pair.up.V) * 180
		end
		local slack = median(each)
		local shown = {}
		for k, v in ipairs(each) do
			shown[k] = fmt("%.3f", v)
		end
		if slack >= 0.05 then
			profile[#profile + 1] = fmt("%s_backlash = %.4g", name, math.min(slack, 10))
			say("  slack on a reversal: %.3f degrees (median of %s)", slack,
				table.concat(shown, ", "))
		else
			say("  slack on a reversal: none seen (below 0.05 degrees)")
		end
	end
	say("  start of motion after a move: %.3f s", res.latency)
	say("")
end

-- Does the pan rate follow the zoom? Compare the top-speed pan step zoomed in and out.
if results.zoomed then
	local wide, narrow = results.pan.steps[1.0].V, results.zoomed.V
	local z_wide, z_narrow = factor(axes.zoom.lo), results.zoomed.zoom
	-- Proportional to 1/zoom, or the same: whichever is nearer.
	local expected = wide * z_wide / z_narrow
	results.zoomed_on = math.abs(narrow - expected) < math.abs(narrow - wide)
end

say("# characterize.lua: view area %d, maximum speed %.3f, %.0f s of measuring", view,
	max_speed, took)
say("")
figures("pan")
figures("tilt")
if opts.zoom then
	figures("zoom")
	local zs = results.zoom.steps[1.0]
	local v, za, zd = zs.V, zs.accel or math.huge, zs.decel or math.huge
	say("zoom from %.2fx to %.2fx at the highest speed: %.3f s after the move; from wide to the "
		.. "narrowest (%.2fx), by the figures: %.3f s", factor(zs.from), factor(zs.to), zs.t_end,
		limit, results.zoom.latency + 1 / v + v / (2 * za) + v / (2 * zd))
	say("pan rate zoomed in to %.2fx: %.5f, at %.2fx: %.5f: %s", results.zoomed.zoom,
		results.zoomed.V, factor(axes.zoom.lo), results.pan.steps[1.0].V,
		results.zoomed_on and "the rate follows the zoom" or "the rate does not depend on the zoom")
	say("")
else
	say("pan and tilt measured at zoom %.2fx; whether their rates follow the zoom was not", start_zoom)
	say("measured (no --zoom)")
	say("")
end
local latencies = {}
for _, name in ipairs({ "pan", "tilt", "zoom" }) do
	if results[name] then
		latencies[#latencies + 1] = results[name].latency
	end
end
local latency = math.max(0, median(latencies))
say("latency from a move to the first published motion: %.3f s (publishing every %.3f s)", latency,
	tick)
say("  Through these functions the command latency and the report delay cannot be told")
say("  apart (both delay what getPosition shows by the same time): the profile gives their")
say("  sum as command_latency.")

-- Writing ---------------------------------------------------------------------------------
--
-- Each file is written beside its name (NAME.part) and takes the name only once it is
-- whole, so a full disk or a failed write leaves no cut file under the name; a failure
-- names the file, sends the head back and ends with status 1. The profile is written
-- last: a profile there means every other file was written too.

local function give_up_writing(path, why)
	pcall(send_back)
	io.stderr:write(fmt("characterize.lua: cannot write %s: %s (the head was sent back to "
		.. "where it started)\n", path, tostring(why)))
	os.exit(1)
end

-- The reason of a failed io call, without the file name Lua may put before it.
local function reason(err, path)
	err = tostring(err)
	if err:sub(1, #path + 2) == path .. ": " then
		return err:sub(#path + 3)
	end
	return err
end

local made_dir = false
local function open_part(path)
	local part = path .. ".part"
	local f, err = io.open(part, "wb")
	if not f and not made_dir then
		made_dir = true
		os.execute("mkdir -p '" .. opts.out:gsub("'", "'\\''") .. "'")
		f, err = io.open(part, "wb")
	end
	if not f then
		give_up_writing(path, reason(err, part))
	end
	return f, part
end

-- The part file takes the file's name.
local function commit(part, path)
	local ok, err = os.rename(part, path)
	if not ok then
		os.remove(part)
		give_up_writing(path, reason(err, part))
	end
end

local function write_file(name, text)
	local path = opts.out .. "/" .. name
	local f, part = open_part(path)
	-- A buffered write may fail only when the buffer goes out: at the flush or the close.
	local ok, err = f:write(text)
	if ok then
		ok, err = f:flush()
	end
	local closed, cerr = f:close()
	if not ok or not closed then
		os.remove(part)
		give_up_writing(path, reason(err or cerr, part))
	end
	commit(part, path)
	return path
end

local head = {
	fmt("# Head profile of view area %d, measured by characterize.lua on %s.", view,
		os.date("!%Y-%m-%d %H:%M UTC")),
	"# The rates and head dynamics of a camera description's [view N] section; use it there",
	"# with 'profile = FILE'. Keys left out were not seen (an ideal head there).",
}
profile[#profile + 1] = fmt("command_latency = %.4f", math.min(latency, 10))
if results.zoomed_on then
	profile[#profile + 1] = "rate_follows_zoom = on"
end
local report_path = write_file("report.txt", table.concat(report, "\n") .. "\n")

-- The step responses: a summary line each, and the progress of each for the plot, in
-- the axis' unit (degrees, or spaced zoom), so that steps of different lengths compare.
local lines = { "# axis speed kind from to distance rate t_start t10 t50 t90 (seconds after the "
	.. "move) zoom (the zoom factor it was made at)" }
local data = {}
for i, r in ipairs(steps) do
	lines[#lines + 1] = fmt("%s %.4f %s %.6f %.6f %.6f %.6f %.4f %.4f %.4f %.4f %.4f", r.axis,
		r.speed, r.kind, r.from, r.to, r.D, r.V, r.t_start, r.t10, r.t50, r.t90, r.zoom)
	data[#data + 1] = fmt("# step %d: %s %s at %.0f%% (seconds after the move, way in %s)", i,
		r.axis, r.kind, r.speed * 100, axes[r.axis].unit_name)
	for _, s in ipairs(r.progress) do
		data[#data + 1] = fmt("%.4f %.6f", s[1], s[2] * axes[r.axis].unit)
	end
	data[#data + 1] = "\n"
end
write_file("steps.txt", table.concat(lines, "\n") .. "\n")
local data_path = write_file("steps.dat", table.concat(data, "\n"))

-- The plot: gnuplot writes it beside its name too, and it must be a whole PNG.
local plot_failed = false
if opts.plot then
	local png = opts.out .. "/steps.png"
	local part = png .. ".part"
	local function q(s)
		return "'" .. s:gsub("'", "''") .. "'"
	end
	local plot = {
		"set terminal pngcairo size 1000,1000 noenhanced",
		"set output " .. q(part),
		"set grid",
		"set key bottom right",
		"set multiplot layout 3,1 title "
			.. q(fmt("Step responses of view area %d (way travelled against seconds after the move)", view)),
	}
	for _, name in ipairs({ "pan", "tilt", "zoom" }) do
		local curves = {}
		for i, r in ipairs(steps) do
			if r.axis == name then
				curves[#curves + 1] = fmt("%s index %d using 1:2 with lines title %s", q(data_path),
					i - 1, q(fmt("%s %.0f%%", r.kind, r.speed * 100)))
			end
		end
		if #curves > 0 then
			plot[#plot + 1] = "set ylabel " .. q(fmt("%s (%s)", name, axes[name].unit_name))
			if name == (opts.zoom and "zoom" or "tilt") then
				plot[#plot + 1] = "set xlabel 'seconds after the move'"
			end
			plot[#plot + 1] = "plot " .. table.concat(curves, ", ")
		end
	end
	plot[#plot + 1] = "unset multiplot"
	plot[#plot + 1] = "unset output"
	local gp = io.popen("gnuplot 2>&1", "w")
	local ran = gp and gp:write(table.concat(plot, "\n") .. "\n") and gp:close()
	local f = io.open(part, "rb")
	local signature = f and f:read(8)
	if f then
		f:close()
	end
	if ran and signature == "\137PNG\r\n\26\n" then
		commit(part, png)
		print("characterize.lua: plot in " .. png)
	else
		os.remove(part)
		plot_failed = true
		io.stderr:write(fmt("characterize.lua: cannot write %s: %s; the data is in %s\n", png,
			ran and "gnuplot wrote no whole picture" or "gnuplot failed", data_path))
	end
end

local profile_path = write_file("profile.conf",
	table.concat(head, "\n") .. "\n" .. table.concat(profile, "\n") .. "\n")

print(table.concat(report, "\n"))
print("characterize.lua: profile in " .. profile_path .. ", report in " .. report_path)

-- Back to where it started, and wait for it there.
send_back()
local t0 = ptz.now()
while ptz.now() - t0 < 30 do
	local pan, tilt, zoom = ptz.position(view)
	if pan and math.abs(pan - start_pan) < 1e-4 and math.abs(tilt - start_tilt) < 1e-4
		and math.abs(zoom - start_zoom) < 1e-3 then
		break
	end
	ptz.sleep(0.05)
end
if plot_failed then
	os.exit(1)
end
