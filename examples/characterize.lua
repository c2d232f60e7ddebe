-- characterize.lua - measures how a view area's head moves and writes a profile the simulator replays
--
--   vantrel-host [host options] examples/characterize.lua --pan MIN MAX --tilt MIN MAX [options]
--
--   --view N          view area to measure (1)
--   --pan MIN MAX     pan it may move within, fractions of 180 degrees (required)
--   --tilt MIN MAX    tilt it may move within, fractions of 180 degrees (required)
--   --zoom MIN MAX    zoom factors it may use; without it the zoom is not measured
--   --limits          also drive pan and tilt to each end of their travel (beyond the
--                     ranges given) and measure where they stop
--   --fov             also measure the field of view, from the camera's detections of
--                     one object (the first seen, of the class --object names) while
--                     the head stands at known angles around it; with --zoom also
--                     zoomed in
--   --object CLASS    the class of the object the field of view is measured on
--   --out DIR         where it writes profile.conf, report.txt, steps.txt, steps.dat and
--                     steps.png (out/characterize)
--   --no-plot         write the data but do not run gnuplot
--
-- It uses only the module's six functions (and a sleep and a clock, and with --fov the
-- camera's detections), so it runs on a camera's own host as well as on the
-- simulator. Every move is an absolute move inside the ranges given, at speeds up to
-- getMaxSpeed, but for --limits, and for --fov, which follows its object within the
-- ranges (with --limits anywhere); at the end, and when it is interrupted (Ctrl-C) or
-- fails, the head is sent back to where it started.
--
-- The profile holds the keys of a [view N] section for the rates and the head
-- dynamics, and the limits (pan_range, tilt_range) and the field of view at zoom 1
-- (fov) when measured; a camera description takes it with "profile = profile.conf".

local here = (arg and arg[0] or ""):match("^(.*)/[^/]*$") or "."
package.path = package.path .. ";" .. here .. "/../lua/?.lua"
local ptz = require "vantrel.ptz"

local fmt = string.format

-- Options -----------------------------------------------------------------------------------

local opts = { view = 1, out = "out/characterize", plot = true }

local function usage(msg)
	io.stderr:write("characterize.lua: ", msg, "\n",
		"usage: characterize.lua --pan MIN MAX --tilt MIN MAX [--zoom MIN MAX] [--view N] "
		.. "[--limits] [--fov [--object CLASS]] [--out DIR] [--no-plot]\n")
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
		elseif a == "--limits" then
			opts.limits = true
		elseif a == "--fov" then
			opts.fov = true
		elseif a == "--object" then
			i = i + 1
			opts.object = arg[i] or usage("--object needs a class")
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
	if opts.fov and not (type(vantrel) == "table" and type(vantrel.detections) == "function") then
		usage("--fov needs the camera's detections (vantrel.detections), which this host has not")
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

local results = { limits = {}, fov = {} }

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

-- Limits -----------------------------------------------------------------------------------------

-- Where an axis stops when driven continuously at the highest speed towards one end:
-- the reading once it has not changed for LIMIT_STILL seconds.
local LIMIT_STILL = 0.5

local function find_end(axis, direction)
	local before = axis.get()
	if axis.name == "pan" then
		move(view, direction, CONT, 0, CONT, 0, CONT, max_speed)
	else
		move(view, 0, CONT, direction, CONT, 0, CONT, max_speed)
	end
	local last, since, t0 = before, ptz.now(), ptz.now()
	while true do
		ptz.sleep(0.02)
		local x, t = axis.get(), ptz.now()
		if x ~= last then
			last, since = x, t
		elseif t - since >= LIMIT_STILL and t - t0 >= 1 then
			break
		end
		if t - t0 > 120 then
			stop_all()
			error(fmt("view area %d: the %s still moved after 120 s towards its %s end", view,
				axis.name, direction > 0 and "upper" or "lower"), 0)
		end
	end
	stop_all()
	return last
end

local function measure_limits()
	for _, name in ipairs({ "pan", "tilt" }) do
		print(fmt("characterize.lua: driving %s to each end", name))
		io.stdout:flush()
		local axis = axes[name]
		local hi = find_end(axis, 1)
		local lo = find_end(axis, -1)
		results.limits[name] = { lo, hi }
	end
end

-- Field of view ------------------------------------------------------------------------------------
--
-- From the detections of one object while the head stands at positions a known angle
-- apart: where the head points (read at rest) plus the object's place in the window
-- times half the window's span is where the object is, and that moves smoothly, or not
-- at all. Over a few stands, the object's angle is fitted as a polynomial of time
-- together with the half span k (degrees per unit of the window's coordinate, which
-- runs from -1 to 1 across it): P + k x = a0 + a1 t + ... + a4 t^4. The span is 2k,
-- at the zoom measured; the field of view at zoom 1 is that times the zoom.

local FOV_STANDS = 12     -- stands per axis and zoom
local FOV_WINDOW = 4      -- consecutive stands fitted together
local FOV_DEGREE = 4      -- of the polynomial of the object's angle
local FOV_DWELL = 0.3     -- seconds of pictures taken at each stand
local FOV_STILL = 0.06    -- seconds of unchanged readings that show the head at rest

-- The object's detection now: {x, y, t = when its picture was taken}, or nil. The object
-- is the first one seen (of the class --object names): its track number, as long as the
-- analytics keeps it, then the nearest of its class.
local function detection()
	local found, why = vantrel.detections(view)
	if not found then
		error(fmt("view area %d: no detections: %s", view, tostring(why)), 0)
	end
	local pick
	for _, d in ipairs(found) do
		if opts.track and d.track == opts.track then
			pick = d
			break
		end
		if not opts.object or d.class == opts.object then
			if not pick or d.x * d.x + d.y * d.y < pick.x * pick.x + pick.y * pick.y then
				pick = d
			end
		end
	end
	if not pick then
		return nil
	end
	opts.object, opts.track = pick.class, pick.track
	return { x = pick.x, y = pick.y, t = ptz.now() - pick.age }
end

-- Solves the normal equations of rows (each {coefficients..., rhs}) by elimination.
local function least_squares(rows, n)
	local a = {}
	for i = 1, n do
		a[i] = {}
		for j = 1, n + 1 do
			a[i][j] = 0
		end
	end
	for _, r in ipairs(rows) do
		for i = 1, n do
			for j = 1, n + 1 do
				a[i][j] = a[i][j] + r[i] * r[j]
			end
		end
	end
	for c = 1, n do
		local p = c
		for i = c + 1, n do
			if math.abs(a[i][c]) > math.abs(a[p][c]) then
				p = i
			end
		end
		a[c], a[p] = a[p], a[c]
		if math.abs(a[c][c]) < 1e-300 then
			return nil
		end
		for i = c + 1, n do
			local f = a[i][c] / a[c][c]
			for j = c, n + 1 do
				a[i][j] = a[i][j] - f * a[c][j]
			end
		end
	end
	local x = {}
	for i = n, 1, -1 do
		local s = a[i][n + 1]
		for j = i + 1, n do
			s = s - a[i][j] * x[j]
		end
		x[i] = s / a[i][i]
	end
	return x
end

-- Where an object seen at samples ({t, a, b}: two angles) will be at time when: a parabola
-- through them over a second or more, a line over less (least squares); nil for fewer
-- than three samples or less than 0.3 s of them.
local function extrapolate(samples, when)
	local first, last = math.huge, -math.huge
	for _, q in ipairs(samples) do
		first, last = math.min(first, q.t), math.max(last, q.t)
	end
	if #samples < 3 or last - first < 0.3 then
		return nil
	end
	local n = (last - first >= 1 and #samples >= 5) and 3 or 2
	local rows_a, rows_b = {}, {}
	for i, q in ipairs(samples) do
		local tau = q.t - when
		if n == 3 then
			rows_a[i], rows_b[i] = { 1, tau, tau * tau, q.a }, { 1, tau, tau * tau, q.b }
		else
			rows_a[i], rows_b[i] = { 1, tau, q.a }, { 1, tau, q.b }
		end
	end
	local fa, fb = least_squares(rows_a, n), least_squares(rows_b, n)
	if not fa or not fb then
		return nil
	end
	return fa[1], fb[1]
end

-- One axis of the field of view at the zoom the view is at: the half span k in degrees.
-- The other axis keeps the object near the middle of the window meanwhile, by k_other
-- (its half span, or a guess); lo to hi and other_lo to other_hi bound the moves.
-- Where the object was, absolute, by the stages of the measurement before this one
-- ({t, pan, tilt} in degrees, from pictures taken at rest): the next stage follows on
-- from them without standing still to see it move.
local object_track = {}

local function half_span(name, lo, hi, other_lo, other_hi, k_other)
	local axis = axes[name]
	local other = axes[name == "pan" and "tilt" or "pan"]
	local coord, other_coord = name == "pan" and "x" or "y", name == "pan" and "y" or "x"
	local stands = {} -- {from, to, at (degrees)}
	local pictures = {}
	local function look()
		local d = detection()
		-- A picture polled again comes with the same time, up to the clock's reads.
		local last = pictures[#pictures]
		if d and (not last or d.t - last.t > 0.02) then
			pictures[#pictures + 1] = { t = d.t, c = d[coord], o = d[other_coord] }
		end
	end
	-- Goes to a place, looking meanwhile, and waits until the readings show it there and
	-- at rest (a head that stops short of it: at rest for a second). The other axis goes
	-- to other_target at the same time.
	local function stand_at(target, other_target)
		target = math.max(lo, math.min(hi, target))
		local pan, tilt = target, math.max(other_lo, math.min(other_hi, other_target or other.get()))
		if name == "tilt" then
			pan, tilt = tilt, pan
		end
		move(view, pan, ABS, tilt, ABS, 0, CONT, max_speed)
		-- At rest: both axes, since the other's angle places the object too.
		local last, last_other, since = axis.get(), other.get(), ptz.now()
		local t0 = since
		while true do
			ptz.sleep(0.01)
			look()
			local x, y, t = axis.get(), other.get(), ptz.now()
			if x ~= last or y ~= last_other then
				last, last_other, since = x, y, t
			end
			local there = math.abs(x - target) <= 4 / 65536
			if (there and t - since >= FOV_STILL) or t - since >= 1 then
				break
			end
			if t - t0 > 30 then
				error(fmt("view area %d: the %s did not come to rest for the field of view", view,
					name), 0)
			end
		end
		local stand = { from = since, at = last * 180, other_at = last_other * 180 }
		while ptz.now() - since < FOV_DWELL do
			ptz.sleep(0.01)
			look()
		end
		stand.to = ptz.now()
		stands[#stands + 1] = stand
		return stand
	end
	-- The latest picture of the object: its place in the window, or the end.
	local function latest(what)
		for _ = 1, 100 do
			look()
			local p = pictures[#pictures]
			-- Taken at the last stand, or before the first one at most 0.3 s ago.
			local since = stands[1] and stands[#stands].from or ptz.now() - 0.3
			if p and p.t >= since then
				return p
			end
			ptz.sleep(0.02)
		end
		error(fmt("view area %d: %s: the object is not in view", view, what), 0)
	end

	-- Each picture taken while the head stood: at that stand's angle.
	local function samples_of(first, last)
		local out = {}
		for _, pic in ipairs(pictures) do
			for i = first, last do
				local st = stands[i]
				if pic.t >= st.from and pic.t <= st.to then
					out[#out + 1] = { t = pic.t, at = st.at, c = pic.c }
				end
			end
		end
		return out
	end
	-- The half span fitted over stands first to last, with the object's angle a polynomial
	-- of the given degree; or nil.
	local function fit(first, last, degree)
		local samples = samples_of(first, last)
		if #samples < degree + 4 then
			return nil
		end
		local t_mid = (stands[first].from + stands[last].to) / 2
		local rows = {}
		for _, smp in ipairs(samples) do
			local r, tau = {}, smp.t - t_mid
			for m = 0, degree do
				r[m + 1] = tau ^ m
			end
			r[degree + 2] = -smp.c
			r[degree + 3] = smp.at
			rows[#rows + 1] = r
		end
		local x = least_squares(rows, degree + 2)
		return x and x[degree + 2] > 0 and x[degree + 2] or nil
	end

	-- Where the object was in a picture taken while the head stood (at a stand, or where
	-- the head stood before the first): its angles on this axis and the other, with k the
	-- half span taken; nil for a picture taken while the head moved.
	local start_at, start_other = axis.get() * 180, other.get() * 180
	local function object_at(pic, k)
		local n = #stands
		if n == 0 then
			return start_at + k * pic.c, start_other + k_other * pic.o
		end
		for i = n, 1, -1 do
			local st = stands[i]
			-- The head is still at the last stand.
			if pic.t >= st.from and (i == n or pic.t <= st.to) then
				return st.at + k * pic.c, st.other_at + k_other * pic.o
			end
		end
		return nil
	end

	-- Stands on either side of where the object is heading, apart degrees apart, with k
	-- the half span taken to turn its place in the window into degrees; the other axis
	-- keeps the object in the middle. Both aim where the object will be in the middle of
	-- the next stand's pictures, by a line or parabola through its places over the last
	-- second and a half (pictures taken at rest): a zoomed-in window is narrow for an
	-- object that moves, and one that swings changes its speed.
	local side = 1
	local ahead = 0.6 -- seconds from a follow to the middle of its stand's pictures: as seen
	local function follow(k, apart)
		local called = ptz.now()
		local p = latest("while measuring")
		local when = called + ahead
		local a, b = object_at(p, k)
		local samples = {}
		for i = #pictures, 1, -1 do
			local q = pictures[i]
			if p.t - q.t > 1.5 then
				break
			end
			local qa, qb = object_at(q, k)
			if qa then
				samples[#samples + 1] = { t = q.t, a = qa, b = qb }
			end
		end
		local other_name = name == "pan" and "tilt" or "pan"
		for i = #object_track, 1, -1 do
			local q = object_track[i]
			if p.t - q.t > 1.5 then
				break
			end
			if q.t < (pictures[1] and pictures[1].t or p.t) then
				samples[#samples + 1] = { t = q.t, a = q[name], b = q[other_name] }
			end
		end
		local ea, eb = extrapolate(samples, when)
		if ea then
			a, b = ea, eb
		end
		local st = stand_at((a + side * apart / 2) / 180, b / 180)
		ahead = 0.5 * ahead + 0.5 * ((st.from + st.to) / 2 - called)
		side = -side
	end

	-- A first, rough span from small steps (the object may move meanwhile), following it
	-- as a field of view of 60 degrees at zoom 1 would: enough to keep it in view.
	local _, _, zoom_now = ptz.position(view)
	local guess = (name == "pan" and 30 or 17) / zoom_now
	-- Its speed, from the pictures of the head standing where it is, unless the stage
	-- before has just seen it.
	local last_seen = object_track[#object_track]
	if not last_seen or ptz.now() - last_seen.t > 1 then
		local watch = ptz.now() + 0.45
		while ptz.now() < watch do
			look()
			ptz.sleep(0.02)
		end
	end
	for _ = 1, 5 do
		follow(guess, 3)
	end
	local k = fit(1, #stands, 2)
	if not k or k < 0.05 or k > 180 then
		error(fmt("view area %d: the object did not move in the window as the %s turned", view,
			name), 0)
	end
	local bootstrap = #stands
	-- Stands half a span apart, around the object.
	for _ = 1, FOV_STANDS do
		follow(k, 0.6 * k)
	end
	-- The pictures of the last stand come late: those of the first part of it are enough,
	-- and the next stage must not stand still while the object moves on.
	local finish = ptz.now() + 0.15
	while ptz.now() < finish do
		ptz.sleep(0.02)
		look()
	end
	local spans = {}
	for first = bootstrap + 1, #stands - FOV_WINDOW + 1 do
		local span = fit(first, first + FOV_WINDOW - 1, FOV_DEGREE)
		if span then
			spans[#spans + 1] = span
		end
	end
	if #spans < 3 then
		error(fmt("view area %d: too few pictures of the object for the %s field of view (%d fits)",
			view, name, #spans), 0)
	end
	local k_found = median(spans)
	object_track = {}
	for _, pic in ipairs(pictures) do
		local a, b = object_at(pic, k_found)
		if a then
			object_track[#object_track + 1] = { t = pic.t, [name] = a,
				[name == "pan" and "tilt" or "pan"] = b }
		end
	end
	return k_found, #spans
end

-- The field of view (degrees across the window) at the zoom the view is at.
local function fov_here(lo_pan, hi_pan, lo_tilt, hi_tilt)
	local _, _, zoom = ptz.position(view)
	-- The tilt follows the object by a guess while the pan is measured, then the pan by its
	-- measured span.
	local kh, nh = half_span("pan", lo_pan, hi_pan, lo_tilt, hi_tilt, 17 / zoom)
	local kv, nv = half_span("tilt", lo_tilt, hi_tilt, lo_pan, hi_pan, kh)
	return { zoom = zoom, h = 2 * kh, v = 2 * kv, fits = math.min(nh, nv) }
end

local function measure_fov()
	print(fmt("characterize.lua: measuring the field of view on the detections of %s",
		opts.object and ("a '" .. opts.object .. "'") or "the first object seen"))
	io.stdout:flush()
	-- Within the ranges given, or with --limits anywhere the head goes.
	local lp, hp = axes.pan.min, axes.pan.max
	local lt, ht = axes.tilt.min, axes.tilt.max
	if opts.limits then
		lp, hp, lt, ht = -1, 1, -1, 1
	end
	local first = fov_here(lp, hp, lt, ht)
	results.fov[1] = first
	if not opts.zoom then
		return
	end
	-- And zoomed in, to see how it scales. The zoom takes a second or two, in which the
	-- object may leave a window half as wide: pan and tilt follow it meanwhile, a move
	-- (with the zoom's target in it) every 0.3 s, its place in the window turned into
	-- degrees by the span at zoom 1 over the zoom read (a guess, good enough to follow).
	local z2 = math.min(opts.zoom[2], 2 * first.zoom)
	if z2 <= first.zoom * 1.2 then
		return
	end
	local kh, kv = first.h / 2 * first.zoom, first.v / 2 * first.zoom
	local readings, seen = {}, {}
	-- A picture of the object now: where it is, by the head as read last before the picture
	-- was taken; added to seen (once).
	local last_picture = -math.huge
	local function note_picture(now)
		local rp, rt, rs = read()
		readings[#readings + 1] = { t = now, pan = rp * 180, tilt = rt * 180, zoom = factor(rs) }
		local d = detection()
		if d and d.t - last_picture > 0.02 then
			last_picture = d.t
			local at = readings[1]
			for i = #readings, 1, -1 do
				if readings[i].t <= d.t then
					at = readings[i]
					break
				end
			end
			seen[#seen + 1] = { t = d.t, a = at.pan + kh / at.zoom * d.x,
				b = at.tilt + kv / at.zoom * d.y }
		end
		while seen[1] and now - seen[1].t > 1.5 do
			table.remove(seen, 1)
		end
		return rs
	end
	local function zoom_in()
		-- Where it is held until the object's way is known.
		local hold_pan, hold_tilt = read()
		local next_aim, aim_pan, aim_tilt = ptz.now(), hold_pan, hold_tilt
		local t0 = ptz.now()
		while true do
			local now = ptz.now()
			local rs = note_picture(now)
			if now >= next_aim then
				local ea, eb = extrapolate(seen, now + 0.3)
				if ea then
					aim_pan = math.max(lp, math.min(hp, ea / 180))
					aim_tilt = math.max(lt, math.min(ht, eb / 180))
				end
				move(view, aim_pan, ABS, aim_tilt, ABS, factor(spaced(z2)), ABS, max_speed)
				next_aim = now + 0.3
			end
			-- Until the zoom is there (every move carries its target: a move of the zoom alone
			-- would stop the pan and tilt on their way).
			if math.abs(rs - spaced(z2)) <= 2 / 9998 then
				break
			end
			if now - t0 > 30 then
				error(fmt("view area %d: the zoom did not get to %.2fx", view, z2), 0)
			end
			ptz.sleep(0.02)
		end
		-- What the zoomed stages follow on from.
		object_track = {}
		for _, q in ipairs(seen) do
			object_track[#object_track + 1] = { t = q.t, pan = q.a, tilt = q.b }
		end
	end

	for _, q in ipairs(object_track) do
		seen[#seen + 1] = { t = q.t, a = q.pan, b = q.tilt }
	end
	last_picture = seen[#seen] and seen[#seen].t or last_picture
	-- Lost zoomed in (an object that turns fast as it is followed): back out, and once
	-- it is seen again for half a second, zoomed in once more.
	for attempt = 1, 3 do
		zoom_in()
		local ok, measured = pcall(fov_here, lp, hp, lt, ht)
		if ok then
			results.fov[2], results.fov_lost = measured, nil
			break
		elseif tostring(measured):find("interrupted!", 1, true) then
			error(measured, 0)
		end
		results.fov_lost = tostring(measured)
		if attempt == 3 then
			break
		end
		go(axes.zoom, spaced(first.zoom))
		seen, readings = {}, {}
		local t0 = ptz.now()
		while not (seen[1] and seen[#seen].t - seen[1].t >= 0.5) and ptz.now() - t0 < 30 do
			note_picture(ptz.now())
			ptz.sleep(0.02)
		end
		if not seen[1] then
			break
		end
	end
	go(axes.zoom, spaced(first.zoom))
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
	-- The field of view first, where the head was pointed at the object; then the ends.
	if opts.fov then
		measure_fov()
	end
	if opts.limits then
		measure_limits()
	end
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

if results.limits.pan then
	say("")
	for _, name in ipairs({ "pan", "tilt" }) do
		local l = results.limits[name]
		say("%s limits: %.2f to %.2f degrees (driven to each end at the highest speed)", name,
			l[1] * 180, l[2] * 180)
		profile[#profile + 1] = fmt("%s_range = %.6g %.6g", name, l[1], l[2])
	end
end
if results.fov[1] then
	local f = results.fov[1]
	say("")
	say("field of view at zoom %.2fx: %.2f by %.2f degrees (from %d fits of the detections of "
		.. "a '%s', track %s); at zoom 1: %.2f by %.2f degrees", f.zoom, f.h, f.v, f.fits,
		tostring(opts.object), tostring(opts.track), f.h * f.zoom, f.v * f.zoom)
	local g = results.fov[2]
	if results.fov_lost then
		say("field of view zoomed in: not measured (%s)", results.fov_lost)
	end
	if g then
		local ratio_h, ratio_v = g.h * g.zoom / (f.h * f.zoom), g.v * g.zoom / (f.v * f.zoom)
		local scales = math.abs(ratio_h - 1) < 0.03 and math.abs(ratio_v - 1) < 0.03
		say("field of view at zoom %.2fx: %.2f by %.2f degrees: %s (times the zoom: %.2f and "
			.. "%.2f times that at %.2fx)", g.zoom, g.h, g.v, scales
			and "it scales as 1 / zoom" or "it does not scale as 1 / zoom", ratio_h, ratio_v, f.zoom)
	end
	profile[#profile + 1] = fmt("fov = %.4g %.4g", f.h * f.zoom, f.v * f.zoom)
end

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
