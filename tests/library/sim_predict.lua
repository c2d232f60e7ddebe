-- sim_predict.lua - ptz.predict on the camera simulator, held to where the head really went
--
--   vantrel-host [options] tests/library/sim_predict.lua PROFILE TRUTH
--
-- Expects a fresh vantrel-camsim whose view area 1 has the head of PROFILE (a command
-- latency, a report delay, acceleration, slack, a rate that follows the zoom) and that
-- writes its ground truth to TRUTH. Steers the view as a tracking loop does for a few
-- seconds, then sends it somewhere and lets it arrive; all the while it predicts where
-- the view will be, from now to three seconds ahead. At the end each prediction is
-- compared with the ground truth at its time, where no move sent after the prediction
-- can have changed it. The tolerance is what the moves' time on the bus can change.

local ptz = require "vantrel.ptz"
local head = require "vantrel.head"

local fmt = string.format
local profile_file, truth_file = arg[1], arg[2]
local VIEW = 1

local profile = assert(ptz.useProfile(VIEW, profile_file))
local latency = profile.command_latency
local limit = assert(ptz.getMaxZoomFactorWithUpscaling(VIEW))

local predictions = {}
local moves_sent = {} -- when each move was sent, in order
local slowest_move = 0

-- Each prediction is from the position read at its start, a little after now: at most
-- as long after as a whole prediction of where the view is now takes.
local slowest_read = 0
local function predict(horizons)
	for _, h in ipairs(horizons) do
		local now = ptz.now()
		local pan, tilt, zoom = assert(ptz.predict(VIEW, h))
		if h == 0 then
			slowest_read = math.max(slowest_read, ptz.now() - now)
		end
		predictions[#predictions + 1] = { made = now, at = now + h, ahead = h, pan = pan,
			tilt = tilt, zoom = head.spacedZoom(zoom, limit) }
	end
end

-- A move, and how long its call took at most.
local function timed(f, ...)
	local t0 = ptz.now()
	assert(f(...))
	local t1 = ptz.now()
	moves_sent[#moves_sent + 1] = t0
	slowest_move = math.max(slowest_move, t1 - t0)
end

local function run_for(seconds, horizons, every)
	local until_t = ptz.now() + seconds
	local next_move = ptz.now()
	local x = 12345
	local vp, vt, z = 0, 0, 1
	while ptz.now() < until_t do
		if every and ptz.now() >= next_move then
			-- A random walk of rates, reversing now and then, and of the zoom.
			x = (x * 1103515245 + 12345) % 2147483648
			vp = math.max(-1, math.min(1, vp + (x / 2147483648 - 0.5) * 0.8))
			x = (x * 1103515245 + 12345) % 2147483648
			vt = math.max(-1, math.min(1, vt + (x / 2147483648 - 0.5) * 0.8))
			x = (x * 1103515245 + 12345) % 2147483648
			z = math.max(1, math.min(3, z * (x < 1073741824 and 1.05 or 1 / 1.05)))
			timed(ptz.steer, VIEW, vp, vt, z)
			next_move = next_move + every
		end
		predict(horizons)
		ptz.sleep(0.025)
	end
end

print("sim_predict.lua: steering for 4 s, then a move to a place")
run_for(4, { 0, 0.1, latency }, 0.1)
timed(ptz.moveTo, VIEW, 0.05, -0.02, 1.0, 1.5)
run_for(4, { 0, 0.1, latency, 1, 2, 3 })
local last = predictions[#predictions].at
while ptz.now() < last + 0.3 do
	ptz.sleep(0.05)
end

-- The ground truth: the simulator's clock from vantrel.now's, and where the head was
-- on each tick.
local truth, clock_start = {}, nil
for line in assert(io.open(truth_file)):lines() do
	clock_start = clock_start or tonumber(line:match('"clock_start":([^,}]+)'))
	local t = tonumber(line:match('^{"time":([^,]+),'))
	local pan, tilt, zoom = line:match('{"view":1,"pan":([^,]+),"tilt":([^,]+),"zoom":([^,}]+)')
	if t and pan then
		truth[#truth + 1] = { t = t, pan = tonumber(pan), tilt = tonumber(tilt),
			zoom = head.spacedZoom(tonumber(zoom), limit) }
	end
end
assert(clock_start and #truth > 100, "no ground truth in " .. truth_file)

-- Where the head was at a time of vantrel.now's clock: between the ticks around it.
local k = 1
local function truth_at(at)
	local t = at - clock_start
	while truth[k + 1] and truth[k + 1].t < t do
		k = k + 1
	end
	local a, b = truth[k], truth[k + 1]
	if not b or a.t > t then
		return nil
	end
	local f = (t - a.t) / (b.t - a.t)
	return {
		pan = a.pan + f * (b.pan - a.pan),
		tilt = a.tilt + f * (b.tilt - a.tilt),
		zoom = a.zoom + f * (b.zoom - a.zoom),
	}
end

-- A prediction stands until a move sent after it takes effect.
local function valid(p)
	for _, sent in ipairs(moves_sent) do
		if sent > p.made then
			return p.at <= sent + latency
		end
	end
	return true
end

-- A move reaches the head within its call: later than the model has it by at most the
-- slowest call; a prediction starts from a reading up to the slowest read later than it
-- says. In either time an axis may go its top rate, and change it (twice that). Between
-- two ticks the truth is interpolated (a head accelerating at 2 per second squared is
-- off a line by 1e-4).
local late = slowest_move + slowest_read
local tolerance = {
	pan = 2e-4 + 2 * profile.pan_rate * late,
	tilt = 2e-4 + 2 * profile.tilt_rate * late,
	zoom = 2e-4 + 2 * profile.zoom_rate * late + 1 / 9998,
}
table.sort(predictions, function(a, b) return a.at < b.at end)
local worst, compared, failed = {}, 0, 0
for _, p in ipairs(predictions) do
	local want = valid(p) and truth_at(p.at)
	if want then
		compared = compared + 1
		for axis, tol in pairs(tolerance) do
			local d = math.abs(p[axis] - want[axis])
			local key = fmt("%s %.2f s ahead", axis, p.ahead)
			worst[key] = math.max(worst[key] or 0, d)
			if d > tol then
				failed = failed + 1
				if failed <= 10 then
					print(fmt("FAIL %s at %.3f s: predicted %.6f, was %.6f (tolerance %.6f)", key,
						p.at - clock_start, p[axis], want[axis], tol))
				end
			end
		end
	end
end
local keys = {}
for key in pairs(worst) do
	keys[#keys + 1] = key
end
table.sort(keys)
for _, key in ipairs(keys) do
	print(fmt("  worst %-18s %.6f", key, worst[key]))
end
print(fmt("sim_predict.lua: %d predictions compared with the ground truth (slowest move %.1f ms, "
	.. "slowest read %.1f ms), %d off", compared, slowest_move * 1000, slowest_read * 1000, failed))
if compared < 500 or failed > 0 then
	os.exit(1)
end
print("sim_predict.lua: ok")
