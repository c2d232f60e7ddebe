-- follow.lua - follows an object that the camera's analytics reports, with continuous moves and zoom
--
--   vantrel-host [host options] examples/follow.lua [options]
--
--   --view N         view area to steer (1)
--   --duration S     seconds of following (20)
--   --tick S         seconds between two moves (0.1)
--   --class NAME     follow an object of this class (default: of any; the one nearest the
--                    centre first, then the same one)
--   --home PAN TILT  where the search for a lost object ends, degrees (where following began)
--   --label TEXT     a name for the run, written to follow-run.txt (the report's title)
--   --fov H V        the view area's field of view at zoom 1, degrees (63 35.4)
--   --out DIR        where follow-run.txt goes (out)
--   --plain          plain status lines, also on a terminal
--   --no-start       begin where the view points, without zooming out first
--   --profile FILE   the head's profile (characterize.lua writes one): aim where the
--                    head will be when a move takes effect (ptz.predict)
--
-- What a script on the camera has, and nothing more: the camera's detections
-- (vantrel.detections: boxes in the window's coordinates with a track number
-- and a class, each with the age of the picture it was seen in), the camera's
-- position and limits, and moves. It knows nothing of how the object moves:
-- a tracking filter (vantrel.track, through ptz.tracker) estimates it. When
-- the object is not seen it coasts for a while, then stops, zooms out and
-- searches, never further than a bound from where it was last estimated. It writes follow-run.txt (when
-- it followed, on the vantrel.now() clock) so that a run can be scored
-- against the camera's ground truth afterwards.

local here = (arg and arg[0] or ""):match("^(.*)/[^/]*$") or "."
package.path = package.path .. ";" .. here .. "/../lua/?.lua"
local ptz = require "vantrel.ptz"

local fmt = string.format

-- Options ---------------------------------------------------------------

local opts = {
	view = 1,
	duration = 20.0,
	tick = 0.1,
	class = nil,
	home = nil,
	label = nil,
	fov = { 63.0, 35.4 },
	out = "out",
	plain = false,
	start = true,
	profile = nil,
}

local function usage(msg)
	io.stderr:write("follow.lua: ", msg, "\n",
		"usage: follow.lua [--view N] [--duration S] [--tick S] [--fov H V] "
		.. "[--out DIR] [--plain] [--no-start] [--profile FILE] [--class NAME] "
		.. "[--home PAN TILT] [--label TEXT]\n")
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
		elseif name == "--label" then
			opts.label = get()
		elseif name == "--class" then
			opts.class = get()
		elseif name == "--home" then
			opts.home = { number(name, get(), -180) / 180, number(name, value(name), -90) / 180 }
		elseif name == "--fov" then
			opts.fov = { number(name, get(), 0.1), number(name, value(name), 0.1) }
		elseif name == "--out" then
			opts.out = get()
		elseif name == "--plain" then
			opts.plain = true
		elseif name == "--no-start" then
			opts.start = false
		elseif name == "--profile" then
			opts.profile = get()
		elseif name == "--help" or name == "-h" then
			usage("follows an object the camera detects")
		else
			usage("unknown option " .. a)
		end
		i = i + 1
	end
end

local view = opts.view
-- Half the field of view at zoom 1, in fractions of 180 degrees.
local HALF_PAN, HALF_TILT = opts.fov[1] / 360, opts.fov[2] / 360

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

-- Angles in degrees, as a person reads them.
local function status(t, mode, seen, pan, tilt, zoom)
	local what = seen and fmt("%s %d x=%+5.2f y=%+5.2f (%.2f s old)", seen.class, seen.track,
		seen.x, seen.y, seen.age) or "nothing taken"
	local line = fmt("t=%5.1f s  %-9s %s  pan=%+7.2f deg  tilt=%+6.2f deg  zoom=%5.2fx", t,
		mode, what, pan * 180, tilt * 180, zoom)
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

-- Where the view pointed a moment ago ---------------------------------------------

-- Detections come late (their age says by how much), so the object's offset
-- is added to where the view pointed when the picture was taken, not to
-- where it points now.
local history = {}
local HISTORY = 64

local function remember(t, pan, tilt, zoom)
	history[#history + 1] = { t = t, pan = pan, tilt = tilt, zoom = zoom }
	if #history > HISTORY then
		table.remove(history, 1)
	end
end

local function pose_at(t)
	local newest = history[#history]
	if t >= newest.t then
		return newest.pan, newest.tilt, newest.zoom
	end
	for i = #history - 1, 1, -1 do
		local a, b = history[i], history[i + 1]
		if t >= a.t then
			local f = (t - a.t) / (b.t - a.t)
			return a.pan + f * (b.pan - a.pan), a.tilt + f * (b.tilt - a.tilt),
				a.zoom + f * (b.zoom - a.zoom)
		end
	end
	return history[1].pan, history[1].tilt, history[1].zoom
end

-- Limits and start -----------------------------------------------------------------

local max_speed = check(ptz.getMaxSpeed(view))
local _, max_zoom = check(ptz.zoomRange(view, { upscale = false }))
local PAN_MIN, PAN_MAX, TILT_MIN, TILT_MAX = ptz.range(view)
check(vantrel.detections(view))
print(fmt("follow.lua: view area %d, maximum speed %.3f, zoom 1 to %.2f without upscaling, "
	.. "%.0f s", view, max_speed, max_zoom, opts.duration))

if opts.start then
	-- Wide first, to see as much of the scene as there is.
	check(ptz.zoomTo(view, 1.0))
	check(ptz.waitSettled(view, 0.002, 300, 15000))
end

local function clamp(v, lo, hi)
	return math.max(lo, math.min(hi, v))
end
local wrap = ptz.wrap

-- Settings -------------------------------------------------------------------------

-- Lost: after the last picture that showed the object the script coasts on the
-- filter's estimate for COAST seconds or COAST_PICTURES of the analytics' picture
-- intervals, whichever is longer; then it stops the head (a continuous move of
-- zeros), zooms out and searches: where the object was last seen, then where it was
-- heading (HEADING seconds on at its speed), then home, DWELL seconds at each; then
-- round where the view stopped, RING_DWELL seconds at each of four points RING
-- times SEARCH_BOUND away (an object may come back elsewhere): above and below, then
-- to the sides, each time the way it was heading first; and
-- all of it again until the object is found. No search point lies further than
-- SEARCH_BOUND from where the view stopped, so the view never goes further while
-- lost (home is visited only when it is that near).
-- Coasting, the estimate is carried on for COAST_AHEAD seconds after the last
-- picture at most, and COAST_REACH from where it was last seen. No aim, and no
-- search point, is nearer an end of the range than LIMIT_MARGIN.
local LIMIT_MARGIN = 5 / 180
local COAST, COAST_PICTURES, COAST_AHEAD, COAST_REACH = 1.0, 6, 0.8, 15 / 180
local HEADING, DWELL, RING_DWELL, RING, SEARCH_BOUND = 1.5, 1.5, 1.0, 0.85, 30 / 180
-- Control: each axis turns at the object's speed plus KP times the offset, taken where
-- the object and the head will be when a move sent now takes effect.
-- KI integrates the offset while it is under I_NEAR, up to I_LIMIT: what a gain learnt
-- wrong leaves, and a speed estimated too high or too low, which would hold the view
-- (speed error / KP) off the object for as long as the filter's speed lags, as it does
-- when the object slows down before a reversal or speeds up after one.
local KP, KI, I_LIMIT, I_NEAR, SEARCH_RATE = 4.5, 5.0, 10 / 180, 8 / 180, 0.5
-- Zoom: the object fills FILL of the window's height or width at most; the window's
-- half is kept MARGIN times larger than what the estimate may be off by.
local FILL, MARGIN, SPEED_DOUBT, ZOOM_IN_STEP = 0.25, 1.5, 0.3, 1.03
-- The head's response, learnt: RESPONSE_TICKS ticks of commands against motion, dead
-- times of 0 to MAX_DELAY_TICKS ticks.
local RESPONSE_TICKS, MAX_DELAY_TICKS = 20, 5
local GAIN_START, GAIN_MIN, GAIN_MAX = 0.5, 0.05, 5.0

-- The head's response ----------------------------------------------------------------

-- How fast each axis turns per unit of command (gain, fractions of 180 degrees a
-- second at zoom 1 when the rate follows the zoom, else at any zoom), and how many
-- ticks pass before a command shows in the position read (the command latency and
-- the report delay together). Learnt by least squares over the last ticks: the motion
-- between two readings against the command sent that many ticks before, for each
-- dead time and each of the two zoom laws, the best fit wins.
local response = {
	delay = 1,
	follows_zoom = true,
	gain = { pan = GAIN_START, tilt = GAIN_START },
	ticks = {}, -- { dt, zoom, moved = {pan, tilt}, u = {pan, tilt} (the command sent after) }
}

local function gain_at(axis, zoom)
	local g = response.gain[axis]
	return response.follows_zoom and g / zoom or g
end

-- The command that moved the head up to reading i, with a dead time of k ticks.
local function cause(i, k, axis)
	local x = response.ticks[i - 1 - k]
	return x and x.u and x.u[axis] or 0.0
end

local function learn_response(dt, zoom, moved_pan, moved_tilt)
	local ticks = response.ticks
	ticks[#ticks + 1] = { dt = dt, zoom = zoom, moved = { pan = moved_pan, tilt = moved_tilt } }
	if #ticks > RESPONSE_TICKS + MAX_DELAY_TICKS + 2 then
		table.remove(ticks, 1)
	end
	-- From the dead times and a few ticks more on: until the gains are learnt the
	-- moves are off, and the start counts in every run.
	if #ticks < MAX_DELAY_TICKS + 2 + 4 then
		return
	end
	local first = math.max(MAX_DELAY_TICKS + 2, #ticks - RESPONSE_TICKS + 1)
	-- The dead time and zoom law: the best least-squares fit of all ticks.
	local best, current
	for k = 0, MAX_DELAY_TICKS do
		for _, follows in ipairs({ true, false }) do
			local residual, excited = 0.0, false
			for _, axis in ipairs({ "pan", "tilt" }) do
				local sxy, sxx, syy = 0.0, 0.0, 0.0
				for i = first, #ticks do
					local c = cause(i, k, axis) * ticks[i].dt
					if follows then
						c = c / ticks[i].zoom
					end
					local y = ticks[i].moved[axis]
					sxy, sxx, syy = sxy + c * y, sxx + c * c, syy + y * y
				end
				if sxx > 1e-4 then
					excited = true
					residual = residual + syy - sxy ^ 2 / sxx
				else
					residual = residual + syy
				end
			end
			local fit = { k = k, follows = follows, residual = residual }
			if excited and (not best or residual < best.residual) then
				best = fit
			end
			if k == response.delay and follows == response.follows_zoom then
				current = fit
			end
		end
	end
	if not best then
		return
	end
	-- They change only on a fit twice as good: steady commands tell dead times apart
	-- poorly, and a dead time learnt wrong makes the aim swing.
	if not (current and current.residual <= best.residual * 2) then
		response.delay, response.follows_zoom = best.k, best.follows
	end
	-- The gains from steady commands alone: the same command over the dead time and the
	-- tick around it and large enough, so that neither the acceleration, nor the slack
	-- after a reversal, nor the smallest speeds the head ignores make them look weak
	-- (a gain too low makes every move too large, and a swing weakens it further).
	local k = response.delay
	for _, axis in ipairs({ "pan", "tilt" }) do
		local sxy, sxx = 0.0, 0.0
		for i = first, #ticks do
			local u = cause(i, k, axis)
			local before, after = cause(i, k + 1, axis), cause(i, k - 1, axis)
			if math.abs(u) >= 0.05 and math.abs(before - u) <= 0.35 * math.abs(u)
				and math.abs(after - u) <= 0.35 * math.abs(u) then
				local c = u * ticks[i].dt
				if response.follows_zoom then
					c = c / ticks[i].zoom
				end
				sxy, sxx = sxy + c * ticks[i].moved[axis], sxx + c * c
			end
		end
		if sxx > 2e-4 and sxy > 0 then
			local g = sxy / sxx
			response.gain[axis] = clamp(response.gain[axis] + 0.5 * (g - response.gain[axis]),
				GAIN_MIN, GAIN_MAX)
		end
	end
end

-- Where a move sent now takes effect: the profile's command latency, or the dead time
-- learnt; and where the head is then: the profile's model, or the position read plus
-- what the commands not yet shown will have turned it.
local profile
if opts.profile then
	profile = check(ptz.useProfile(view, opts.profile))
	print(fmt("follow.lua: head profile %s: aiming %.3f s ahead", opts.profile,
		profile.command_latency))
end

local function lead_time()
	if profile then
		return profile.command_latency
	end
	return response.delay * opts.tick
end

local function head_ahead(pan, tilt, zoom)
	if profile then
		return check(ptz.predict(view, profile.command_latency))
	end
	local ticks = response.ticks
	local hp, ht = pan, tilt
	-- The command of this tick is not yet in the list's last entry.
	for j = 1, response.delay do
		local x = ticks[#ticks - j]
		if x and x.u then
			hp = hp + gain_at("pan", zoom) * x.u.pan * opts.tick
			ht = ht + gain_at("tilt", zoom) * x.u.tilt * opts.tick
		end
	end
	return hp, ht
end

-- The report delay ------------------------------------------------------------------

-- A position read tells where the head was a report delay earlier, so a picture is
-- placed with the pose read that much after it was taken. A profile knows the delay
-- (ptz.predict(view, 0) is the reading moved on by it); without one it is learnt from
-- the sightings. Placed with the pose read at its own time, a sighting is off by the
-- delay times the view's speed then, so the view's turns show in the places of the
-- sightings: the delay is what the places' departures from a smooth course (a parabola
-- through the last REPORT_SIGHTINGS of them, within REPORT_SPAN seconds) have in common
-- with the departures of the view's speed from its own, by least squares over the run.
-- It is used less REPORT_DOUBT times its standard error, within 0 and REPORT_MAX: taken
-- too large, it would put the view's turns into the object's course the other way.
local REPORT_SIGHTINGS, REPORT_SPAN, REPORT_DOUBT, REPORT_MAX = 8, 1.5, 2.0, 0.3
local report = { delay = 0.0, sightings = {}, swy = 0.0, sww = 0.0, syy = 0.0, n = 0 }

-- Takes out of v (in place) its projection on f = { v = a direction, norm = its squared
-- length }.
local function take_out(v, f)
	local dot = 0.0
	for i = 1, #v do
		dot = dot + v[i] * f.v[i]
	end
	for i = 1, #v do
		v[i] = v[i] - dot / f.norm * f.v[i]
	end
end

-- What is left of ys (at times ts) off the parabola nearest them (least squares): ys less
-- its projections on 1, t and t^2 made orthogonal over those times; nil when the times
-- do not tell a parabola.
local function off_parabola(ts, ys)
	local n, mid = #ts, (ts[1] + ts[#ts]) / 2
	local basis = {}
	for k = 0, 2 do
		local e = {}
		for i = 1, n do
			e[i] = (ts[i] - mid) ^ k
		end
		for _, f in ipairs(basis) do
			take_out(e, f)
		end
		local norm = 0.0
		for i = 1, n do
			norm = norm + e[i] ^ 2
		end
		if norm < 1e-12 then
			return nil
		end
		basis[#basis + 1] = { v = e, norm = norm }
	end
	local left = {}
	for i = 1, n do
		left[i] = ys[i]
	end
	for _, f in ipairs(basis) do
		take_out(left, f)
	end
	return left
end

-- A sighting of the object held: its picture's time and the box's centre in the window.
local function learn_report_delay(t, x, y)
	local vp, vt, vz = pose_at(t)
	local h = opts.tick / 2
	local ap, at = pose_at(t - h)
	local bp, bt = pose_at(t + h)
	local list = report.sightings
	list[#list + 1] = { t = t, pan = vp + x * HALF_PAN / vz, tilt = vt + y * HALF_TILT / vz,
		speed = { pan = wrap(bp - ap) / (2 * h), tilt = (bt - at) / (2 * h) } }
	if #list > REPORT_SIGHTINGS then
		table.remove(list, 1)
	end
	if #list < REPORT_SIGHTINGS or list[#list].t - list[1].t > REPORT_SPAN then
		return
	end
	local ts = {}
	for i, s in ipairs(list) do
		ts[i] = s.t
	end
	for _, axis in ipairs({ "pan", "tilt" }) do
		local ys, ws = {}, {}
		for i, s in ipairs(list) do
			ys[i] = axis == "pan" and wrap(s.pan - list[1].pan) or s.tilt
			ws[i] = s.speed[axis]
		end
		local ry, rw = off_parabola(ts, ys), off_parabola(ts, ws)
		if ry and rw then
			for i = 1, #ry do
				report.swy = report.swy + rw[i] * ry[i]
				report.sww = report.sww + rw[i] ^ 2
				report.syy = report.syy + ry[i] ^ 2
			end
			report.n = report.n + #ry - 3
		end
	end
	if report.sww > 0 and report.n > 0 then
		-- A sighting counts in REPORT_SIGHTINGS windows: its error that much more.
		local left = math.max(0, report.syy - report.swy ^ 2 / report.sww) / report.n
		local se = math.sqrt(left / report.sww * REPORT_SIGHTINGS)
		report.delay = clamp(-report.swy / report.sww - REPORT_DOUBT * se, 0, REPORT_MAX)
	end
end

-- Following ------------------------------------------------------------------------

local tracker = ptz.tracker()
local following_class = opts.class
local first_track -- the track number the object had when first taken
local interval = 1.0 -- the analytics' picture interval, the shortest seen lately
local latency = math.huge -- the age of its pictures, the least seen lately
local intervals = {}
local last_picture = -math.huge
local size_pan, size_tilt -- the object's box, fractions of 180 degrees
local zoom_target = 1.0
local mode = "acquiring" -- acquiring, tracking, coasting, searching
local search -- while searching: the points, which one, since when, the last estimate
local events = {} -- lost and found, for the run's file
local home = opts.home
local samples, without = 0, 0
local last_status = -math.huge
local start = ptz.now()
local next_tick = start
local last_now
local last_pan, last_tilt
local seen_now

local function coast_time()
	return math.max(COAST, COAST_PICTURES * interval)
end

local function note_interval(dt)
	intervals[#intervals + 1] = dt
	if #intervals > 20 then
		table.remove(intervals, 1)
	end
	interval = math.huge
	for _, x in ipairs(intervals) do
		interval = math.min(interval, x)
	end
end

-- The detections of a new picture, placed in the scene with the pose of the view
-- when the picture was taken.
local function place(found, now)
	if #found == 0 then
		return nil
	end
	local taken = now - found[1].age
	if taken <= last_picture + 1e-3 then
		return nil -- the same picture as last tick
	end
	if last_picture > -math.huge then
		note_interval(taken - last_picture)
	end
	last_picture = taken
	-- How late pictures come: the least age seen lately.
	latency = math.min(found[1].age, latency + 0.01)
	local vpan, vtilt, vzoom = pose_at(taken + report.delay)
	local placed = {}
	for _, d in ipairs(found) do
		if not following_class or d.class == following_class then
			placed[#placed + 1] = {
				pan = wrap(vpan + d.x * HALF_PAN / vzoom),
				tilt = vtilt + d.y * HALF_TILT / vzoom,
				-- Half the window at the picture's zoom: the scale of its noise.
				sp = HALF_PAN / vzoom,
				st = HALF_TILT / vzoom,
				track = d.track,
				class = d.class,
				size_pan = d.w * HALF_PAN / vzoom,
				size_tilt = d.h * HALF_TILT / vzoom,
				d = d,
			}
		end
	end
	return taken, placed
end

-- A place within the range, LIMIT_MARGIN from its ends (a head's pan stops at -180
-- and 180 degrees too).
local function inside(p, q)
	return clamp(p, PAN_MIN + LIMIT_MARGIN, PAN_MAX - LIMIT_MARGIN),
		clamp(q, TILT_MIN + LIMIT_MARGIN, TILT_MAX - LIMIT_MARGIN)
end

local function begin_search(now, t, pan, tilt)
	local lp, lt = tracker:predict(now)
	local sp, st, vp, vt = tracker:predict(tracker:last_seen())
	local function within(p, q)
		-- No further than the bound from where the view stops, and inside the range.
		local dp, dq = wrap(p - pan), q - tilt
		local d = math.sqrt(dp ^ 2 + dq ^ 2)
		if d > SEARCH_BOUND then
			dp, dq = dp * SEARCH_BOUND / d, dq * SEARCH_BOUND / d
		end
		return inside(wrap(pan + dp), tilt + dq)
	end
	local points = {}
	points[1] = { within(sp, st) }
	points[2] = { within(sp + vp * HEADING, st + vt * HEADING) }
	local hp, ht = home[1], home[2]
	if math.sqrt(wrap(hp - pan) ^ 2 + (ht - tilt) ^ 2) <= SEARCH_BOUND then
		points[#points + 1] = { hp, ht }
	end
	-- Round where the view stopped: above and below it (the window is narrower in
	-- tilt), then to the sides, each time the way it was heading first.
	local r = RING * SEARCH_BOUND
	local up, right = vt >= 0 and 1 or -1, vp >= 0 and 1 or -1
	for _, o in ipairs({ { 0, up }, { 0, -up }, { right, 0 }, { -right, 0 } }) do
		local p, q = within(pan + r * o[1], tilt + r * o[2])
		points[#points + 1] = { p, q, ring = true }
	end
	search = { points = points, i = 1, since = nil, stopped = now }
	events[#events + 1] = fmt("lost = %.6f %.6f %.6f %.6f %.3f %.6f %.6f", tracker:last_seen(),
		now, lp, lt, coast_time(), pan, tilt)
	tracker:drop()
	-- The next object found may be another: no course of sightings runs across.
	report.sightings = {}
	mode = "searching"
	-- The stop, as a continuous move of zeros, then wide.
	check(ptz.stop(view))
	zoom_target = 1.0
	print(fmt("\nfollow.lua: t=%.1f s: lost, stopped; searching from pan %.1f tilt %.1f deg", t,
		lp * 180, lt * 180))
end

-- The command of an axis for offset e and the object's speed v: the integral part is
-- held while the command is at its end the same way, so that it does not wind up.
local integral = { pan = 0.0, tilt = 0.0 }
local last_control
local function integrate(axis, e, v, dt, zoom)
	local g = gain_at(axis, zoom)
	local u = (v + KP * e + integral[axis]) / g
	-- Only near the object: a large offset (the start, a turn) would wind it up.
	if math.abs(e) < I_NEAR and not ((u >= 1 and e > 0) or (u <= -1 and e < 0)) then
		integral[axis] = clamp(integral[axis] + KI * e * dt, -I_LIMIT, I_LIMIT)
	end
	return clamp(u, -1, 1)
end

-- A continuous move towards a fixed point of the scene.
local function towards(pan, tilt, target_pan, target_tilt, zoom)
	local ep, et = wrap(target_pan - pan), target_tilt - tilt
	local up = clamp(KP * ep / gain_at("pan", zoom), -SEARCH_RATE, SEARCH_RATE)
	local ut = clamp(KP * et / gain_at("tilt", zoom), -SEARCH_RATE, SEARCH_RATE)
	return up, ut, math.sqrt(ep ^ 2 + et ^ 2)
end

while true do
	local now = ptz.now()
	local t = now - start
	if t > opts.duration then
		break
	end
	local pan, tilt, zoom = check(ptz.position(view))
	-- Where the head really was: with a profile, the reading a report delay on.
	local hnow_pan, hnow_tilt, hnow_zoom = pan, tilt, zoom
	if profile then
		hnow_pan, hnow_tilt, hnow_zoom = check(ptz.predict(view, 0))
	end
	remember(now, hnow_pan, hnow_tilt, hnow_zoom)
	home = home or { pan, tilt }
	if last_now then
		learn_response(now - last_now, zoom, wrap(pan - last_pan), tilt - last_tilt)
	end
	last_now, last_pan, last_tilt = now, pan, tilt

	local found, why = vantrel.detections(view)
	if not found then
		io.stderr:write("follow.lua: ", why, "\n")
		found = {}
	end
	local taken, placed = place(found, now)
	seen_now = nil
	if taken then
		local pick
		if mode == "searching" or mode == "acquiring" then
			-- A new object: the one nearest the centre of the view.
			pick = function(d)
				return wrap(d.pan - pan) ^ 2 + (d.tilt - tilt) ^ 2
			end
		end
		local d = tracker:offer(taken, placed, pick)
		if d then
			seen_now = d.d
			if not profile then
				learn_report_delay(taken, d.d.x, d.d.y)
			end
			following_class = following_class or d.class
			if not first_track then
				first_track = d.track
				print(fmt("follow.lua: t=%.1f s: following %s %d", t, d.class, d.track))
			end
			if mode == "searching" then
				events[#events + 1] = fmt("found = %.6f", now)
				print(fmt("\nfollow.lua: t=%.1f s: found %s %d again", t, d.class, d.track))
			end
			mode = "tracking"
			size_pan = size_pan and 0.8 * size_pan + 0.2 * d.size_pan or d.size_pan
			size_tilt = size_tilt and 0.8 * size_tilt + 0.2 * d.size_tilt or d.size_tilt
		end
	end
	if tracker:holding() and mode ~= "acquiring" then
		local unseen = now - tracker:last_seen()
		if unseen > coast_time() then
			begin_search(now, t, pan, tilt)
		elseif unseen > latency + 1.5 * interval then
			mode = "coasting" -- a picture newer than the last sighting has come
		end
	end

	local rate_pan, rate_tilt = 0.0, 0.0
	local lead = lead_time()
	-- The filter is used from a picture's time to when a move takes effect.
	tracker:set_horizon(lead + (found[1] and found[1].age or 0.1))
	if mode == "tracking" or mode == "coasting" then
		-- Where the object is when the move sent now takes effect, and the head then;
		-- coasting, the estimate is carried on for COAST_AHEAD seconds at most.
		local op, ot, vp, vt, sdp, sdt = tracker:predict(math.min(now + lead,
			tracker:last_seen() + COAST_AHEAD))
		if mode == "coasting" then
			-- And no further than COAST_REACH from where it was last seen.
			local sp, st = tracker:predict(tracker:last_seen())
			local dp, dq = wrap(op - sp), ot - st
			local d = math.sqrt(dp ^ 2 + dq ^ 2)
			if d > COAST_REACH then
				op, ot = wrap(sp + dp * COAST_REACH / d), st + dq * COAST_REACH / d
			end
		end
		-- Never beyond the range, nor at its ends.
		op, ot = inside(op, ot)
		local hp, ht = head_ahead(pan, tilt, zoom)
		local ep, et = wrap(op - hp), ot - ht
		rate_pan = integrate("pan", ep, vp, now - (last_control or now), zoom)
		rate_tilt = integrate("tilt", et, vt, now - (last_control or now), zoom)
		last_control = now

		-- Zoom by confidence: what the estimate may be off by, and how far the object
		-- goes while a picture and a move are on their way, must fit in half the window.
		local noise = tracker:noise() -- a fraction of the half window
		local ahead = lead + interval + (taken and 0 or (now - tracker:last_seen()))
		local function limit(half, sd, speed, size)
			local room = half * (1 - MARGIN * 3 * noise)
			-- The way on is aimed for; a part of it, for the speed may be off.
			local need = MARGIN * (3 * sd + SPEED_DOUBT * math.abs(speed) * ahead) + size / 2
			return room > 0 and room / need or 1.0
		end
		local z = math.min(max_zoom, limit(HALF_PAN, sdp, vp, size_pan or 0),
			limit(HALF_TILT, sdt, vt, size_tilt or 0))
		if size_pan then
			z = math.min(z, FILL * 2 * HALF_PAN / size_pan, FILL * 2 * HALF_TILT / size_tilt)
		end
		-- The head must turn faster than the object at that zoom, with room to catch up.
		if response.follows_zoom then
			z = math.min(z, 0.5 * response.gain.pan / math.max(math.abs(vp), 1e-6),
				0.5 * response.gain.tilt / math.max(math.abs(vt), 1e-6))
		end
		z = clamp(z, 1.0, max_zoom)
		if z < zoom_target then
			zoom_target = z
		else
			zoom_target = math.min(z, zoom_target * ZOOM_IN_STEP)
		end
	elseif mode == "searching" then
		zoom_target = 1.0
		local point = search.points[search.i]
		if point then
			local d
			rate_pan, rate_tilt, d = towards(pan, tilt, point[1], point[2], zoom)
			if d < 1 / 180 then
				search.since = search.since or now
				if now - search.since >= (point.ring and RING_DWELL or DWELL) then
					search.i, search.since = search.i % #search.points + 1, nil
				end
			end
		end
	end
	if not seen_now then
		without = without + 1
	end
	local sent
	if mode == "searching" and now == search.stopped then
		sent = true -- the stop went out this tick
	else
		check(ptz.steer(view, rate_pan, rate_tilt, zoom_target, max_speed, { upscale = false }))
	end
	local ticks = response.ticks
	if #ticks > 0 then
		ticks[#ticks].u = { pan = sent and 0 or rate_pan, tilt = sent and 0 or rate_tilt }
	end

	samples = samples + 1
	if live or t - last_status >= 1.0 then
		status(t, mode, seen_now, pan, tilt, zoom)
		last_status = t
	end

	-- The next tick, unless this was a wake between two for the stop; and while the
	-- object is held but not seen, the stop is due at the coasting time, which may come
	-- before the next tick: the loop wakes then too, so that the stop is not a tick late.
	if now >= next_tick then
		next_tick = next_tick + opts.tick
	end
	local wake = next_tick
	if tracker:holding() and mode ~= "acquiring" then
		wake = math.min(wake, tracker:last_seen() + coast_time() + 0.001)
	end
	local wait = wake - ptz.now()
	if wait > 0 then
		ptz.sleep(wait)
	elseif wake == next_tick then
		next_tick = ptz.now() -- fell behind: do not try to catch up in a burst
	end
end
local finish = ptz.now()

ptz.stop(view)
if live then
	io.stdout:write("\n")
end

-- What was followed when, for scoring the run against the camera's ground truth.
local f, run_path = open_out("follow-run.txt")
f:write(table.concat({
	"# follow.lua: one run; times on the monotonic clock (vantrel.now), seconds",
	fmt("view = %d", view),
	fmt("track = %s", first_track or "-"),
	fmt("class = %s", following_class or "-"),
	fmt("start = %.6f", start),
	fmt("finish = %.6f", finish),
	fmt("duration_s = %.2f", opts.duration),
	fmt("ticks = %d", samples),
	fmt("ticks_without_object = %d", without),
	fmt("final_mode = %s", mode),
	fmt("tick_s = %.3f", opts.tick),
	fmt("range = %.6f %.6f %.6f %.6f", PAN_MIN, PAN_MAX, TILT_MIN, TILT_MAX),
	opts.label and ("label = " .. opts.label:gsub("[\r\n]", " ")) or "# no label",
	fmt("search_bound = %.6f", SEARCH_BOUND),
	profile and "# report delay: the profile's"
		or ("# report_delay_s = learnt: a picture is placed with the pose read that much later\n"
			.. fmt("report_delay_s = %.3f", report.delay)),
	"# lost = the last picture that showed it, the stop, the last estimate (pan, tilt), the"
		.. " coasting time, the view at the stop (pan, tilt)",
	table.concat(events, "\n"),
}, "\n"), "\n")
f:close()
print(fmt("follow.lua: %d ticks, %s %s, not seen in %d, lost %d times; run in %s", samples,
	following_class or "object", first_track or "none", without, #events, run_path))
