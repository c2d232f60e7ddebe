-- follow.lua - follows an object that the camera's analytics reports, with continuous moves and zoom
--
--   vantrel-host [host options] examples/follow.lua [options]
--
--   --view N         view area to steer (1)
--   --duration S     seconds of following (20)
--   --tick S         seconds between two moves (0.1)
--   --object NAME    follow this object (default: the one nearest the centre, then the same)
--   --fov H V        the view area's field of view at zoom 1, degrees (63 35.4)
--   --out DIR        where follow-run.txt goes (out)
--   --plain          plain status lines, also on a terminal
--   --no-start       begin where the view points, without zooming out first
--   --profile FILE   the head's profile (characterize.lua writes one): aim where the
--                    head will be when a move takes effect (ptz.predict)
--
-- What a script on the camera has, and nothing more: the camera's detections
-- (vantrel.detections: boxes in the window's coordinates, each with the age
-- of the picture it was seen in), the camera's position and limits, and moves.
-- It knows nothing of how the object moves. It writes follow-run.txt (when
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
	object = nil,
	fov = { 63.0, 35.4 },
	out = "out",
	plain = false,
	start = true,
	profile = nil,
}

local function usage(msg)
	io.stderr:write("follow.lua: ", msg, "\n",
		"usage: follow.lua [--view N] [--duration S] [--tick S] [--object NAME] [--fov H V] "
		.. "[--out DIR] [--plain] [--no-start] [--profile FILE]\n")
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
		elseif name == "--object" then
			opts.object = get()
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
local function status(t, seen, pan, tilt, zoom)
	local what = seen and fmt("%s x=%+5.2f y=%+5.2f (%.2f s old)", seen.name, seen.x, seen.y,
		seen.age) or "nothing in view (lost)"
	local line = fmt("t=%5.1f s  %s  pan=%+7.2f deg  tilt=%+6.2f deg  zoom=%5.2fx", t, what,
		pan * 180, tilt * 180, zoom)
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

-- Choosing the object -------------------------------------------------------------

local following = opts.object

local function choose(found)
	local best
	for _, d in ipairs(found) do
		if following and d.name == following then
			return d
		end
		if not opts.object and (not best or d.x ^ 2 + d.y ^ 2 < best.x ^ 2 + best.y ^ 2) then
			best = d
		end
	end
	if best then
		following = best.name
	end
	return best
end

-- Limits and start -----------------------------------------------------------------

local max_speed = check(ptz.getMaxSpeed(view))
local _, max_zoom = check(ptz.zoomRange(view, { upscale = false }))
check(vantrel.detections(view))
print(fmt("follow.lua: view area %d, maximum speed %.3f, zoom 1 to %.2f without upscaling, "
	.. "%.0f s", view, max_speed, max_zoom, opts.duration))

if opts.start then
	-- Wide first, to see as much of the scene as there is.
	check(ptz.zoomTo(view, 1.0))
	check(ptz.waitSettled(view, 0.002, 300, 15000))
end

-- Following ------------------------------------------------------------------------

-- Each axis is steered by the angular speed it should turn at (fractions of 180 degrees
-- per second): the object's own speed and a proportional-integral part of its offset.
-- That speed becomes a continuous move (a fraction of the axis' top rate, sent at the
-- camera's maximum speed) through the axis' gain: how fast it turned per unit of command
-- over the last two seconds. The gain is learnt rather than assumed, for heads differ in
-- their rates, and on many the pan and tilt rates fall as the zoom rises.
local BANDWIDTH, INTEGRAL, I_LIMIT = 4.0, 4.0, 0.25
local GAIN_START, GAIN_MIN, GAIN_MAX, GAIN_TICKS, GAIN_STEP = 0.5, 0.05, 5.0, 20, 0.3
-- Zoom in while the object stays near the centre, out when it drifts off.
local ZOOM_IN_BELOW, ZOOM_OUT_ABOVE, ZOOM_STEP = 0.2, 0.45, 1.04
-- Detections older than this count as none.
local STALE = 1.0

local function clamp(v, lo, hi)
	return math.max(lo, math.min(hi, v))
end

local function new_axis()
	return { i = 0.0, gain = GAIN_START, sent = { 0.0, 0.0 }, history = {} }
end
local axes = { pan = new_axis(), tilt = new_axis() }

-- What the axis did between two readings, with the commands of the two ticks before
-- (a head starts moving some time after a move, and shows it later still).
local function learn(a, moved, dt)
	local h = a.history
	h[#h + 1] = { moved = moved, dt = dt, command = (a.sent[1] + a.sent[2]) / 2 }
	if #h > GAIN_TICKS then
		table.remove(h, 1)
	end
	if #h < GAIN_TICKS then
		return -- not yet a whole window: the head's start would count as a weak gain
	end
	-- The way gone over the way commanded, with their signs: a swing back and forth
	-- adds to neither, so the gain does not fall while the head lags a swing (which
	-- would make the next swing larger).
	local moved_all, commanded = 0.0, 0.0
	for _, x in ipairs(h) do
		moved_all = moved_all + x.moved
		commanded = commanded + x.command * x.dt
	end
	-- Only from commands that took the head far enough one way to tell, and a part of
	-- the way at a time.
	local ratio = moved_all / commanded
	if math.abs(commanded) > 0.05 and ratio > 0 then
		a.gain = clamp(a.gain + GAIN_STEP * (ratio - a.gain), GAIN_MIN, GAIN_MAX)
	end
end

-- The command for an offset e and the object's speed: the integral part is held while
-- the command is at the top rate in the same direction, so that it does not wind up
-- while the head cannot follow.
local function command(a, e, speed, dt)
	local u = (BANDWIDTH * e + a.i + speed) / a.gain
	if not ((u >= 1 and e > 0) or (u <= -1 and e < 0)) then
		a.i = clamp(a.i + INTEGRAL * e * dt, -I_LIMIT, I_LIMIT)
	end
	return clamp(u, -1, 1)
end

local function sent(a, u)
	a.sent[2], a.sent[1] = a.sent[1], u
end

-- With a profile the head's motion is known ahead: the offset is taken where the
-- object and the head will be when a move sent now takes effect, its latency on.
local lead = 0.0
if opts.profile then
	local p = check(ptz.useProfile(view, opts.profile))
	lead = p.command_latency
	print(fmt("follow.lua: head profile %s: aiming %.3f s ahead", opts.profile, lead))
end

-- Where the head is (or, with a profile, will be) seconds from now, given the position
-- read this tick: without a profile, that reading.
local function head_at(seconds, pan, tilt, zoom)
	if opts.profile then
		return check(ptz.predict(view, seconds))
	end
	return pan, tilt, zoom
end

local zoom_target = 1.0
-- The object's last known place (fractions of 180 degrees), when and how fast.
local track
local samples, lost = 0, 0
local last_status = -math.huge
local start = ptz.now()
local next_tick = start
local last_t = 0.0
local last_pan, last_tilt

while true do
	local now = ptz.now()
	local t = now - start
	if t > opts.duration then
		break
	end
	local pan, tilt, zoom = check(ptz.position(view))
	-- Where the head really was: with a profile, the reading a report delay on.
	remember(now, head_at(0, pan, tilt, zoom))
	local found, why = vantrel.detections(view)
	if not found then
		io.stderr:write("follow.lua: ", why, "\n")
		found = {}
	end
	local seen = choose(found)
	if seen and seen.age > STALE then
		seen = nil
	end

	if seen then
		-- Where the object was when its picture was taken.
		local taken = now - seen.age
		local vpan, vtilt, vzoom = pose_at(taken)
		local opan, otilt = vpan + seen.x * HALF_PAN / vzoom, vtilt + seen.y * HALF_TILT / vzoom
		if not track or taken > track.taken + 1e-6 then
			local speed_pan, speed_tilt = 0.0, 0.0
			if track and taken - track.taken < STALE then
				local dt = taken - track.taken
				-- Smoothed, for detections come with noise.
				speed_pan = 0.5 * track.speed_pan + 0.5 * (opan - track.pan) / dt
				speed_tilt = 0.5 * track.speed_tilt + 0.5 * (otilt - track.tilt) / dt
			end
			track = { pan = opan, tilt = otilt, taken = taken, speed_pan = speed_pan,
				speed_tilt = speed_tilt }
		end
	end

	local dt = t - last_t
	last_t = t
	if last_pan then
		learn(axes.pan, pan - last_pan, dt)
		learn(axes.tilt, tilt - last_tilt, dt)
	end
	last_pan, last_tilt = pan, tilt
	local rate_pan, rate_tilt
	if track and now - track.taken < STALE then
		-- Where the object is by then, if it keeps its speed, and where the head is.
		local ahead = now - track.taken + lead
		local hpan, htilt = head_at(lead, pan, tilt, zoom)
		local ep = track.pan + track.speed_pan * ahead - hpan
		local et = track.tilt + track.speed_tilt * ahead - htilt
		rate_pan = command(axes.pan, ep, track.speed_pan, dt)
		rate_tilt = command(axes.tilt, et, track.speed_tilt, dt)
		-- How far off centre the object is, as a part of the half window.
		local off = math.max(math.abs(ep) / HALF_PAN, math.abs(et) / HALF_TILT) * zoom
		if seen and off < ZOOM_IN_BELOW then
			zoom_target = math.min(max_zoom, zoom_target * ZOOM_STEP)
		elseif off > ZOOM_OUT_ABOVE then
			zoom_target = math.max(1.0, zoom_target / ZOOM_STEP)
		end
	else
		-- Lost: keep the last integral parts, zoom out to find it again.
		rate_pan = clamp(axes.pan.i / axes.pan.gain, -1, 1)
		rate_tilt = clamp(axes.tilt.i / axes.tilt.gain, -1, 1)
		zoom_target = 1.0
	end
	if not seen then
		lost = lost + 1
	end
	check(ptz.steer(view, rate_pan, rate_tilt, zoom_target, max_speed, { upscale = false }))
	sent(axes.pan, rate_pan)
	sent(axes.tilt, rate_tilt)

	samples = samples + 1
	if live or t - last_status >= 1.0 then
		status(t, seen, pan, tilt, zoom)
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
	fmt("object = %s", following or "-"),
	fmt("start = %.6f", start),
	fmt("finish = %.6f", finish),
	fmt("duration_s = %.2f", opts.duration),
	fmt("ticks = %d", samples),
	fmt("ticks_without_object = %d", lost),
}, "\n"), "\n")
f:close()
print(fmt("follow.lua: %d ticks, object %s, not seen in %d; run in %s", samples,
	following or "none", lost, run_path))
