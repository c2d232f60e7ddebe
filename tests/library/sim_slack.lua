-- sim_slack.lua - ptz.predict on a head whose slack lies on a side the library has not seen
--
--   vantrel-host [options] tests/library/sim_slack.lua PROFILE TRUTH
--
-- Expects a fresh vantrel-camsim whose view area 1 has the head of PROFILE (slack on pan
-- and tilt) and that writes its ground truth to TRUTH. Runs the head down and left before
-- the profile is taken, so its slack lies on that side, then takes the profile and runs it
-- up and right: the model, which takes its first motion without slack, is a slack ahead of
-- the head, and predict says so with the places between which the head will be. Once the
-- drive has gone the slack, its side is known: a reversal is predicted without bounds.

local ptz = require "vantrel.ptz"

local fmt = string.format
local profile_file, truth_file = arg[1], arg[2]
local VIEW = 1
local AHEAD = 0.5

-- The slack to the - side, by moves the library's model never sees.
assert(ptz.continuous(VIEW, -0.3, -0.3, 0, nil, { duration = 0.5 }))
ptz.sleep(1)
assert(ptz.waitSettled(VIEW))

local profile = assert(ptz.useProfile(VIEW, profile_file))
local latency = profile.command_latency
local slack = { pan = profile.pan_backlash / 180, tilt = profile.tilt_backlash / 180 }

-- A prediction made just after a move, and the slowest a move's call took.
local predictions, slowest = {}, 0
local function move_and_predict(f, ...)
	local t0 = ptz.now()
	assert(f(VIEW, ...))
	local t1 = ptz.now()
	slowest = math.max(slowest, t1 - t0)
	local pan, tilt, _, bounds = assert(ptz.predict(VIEW, AHEAD))
	slowest = math.max(slowest, ptz.now() - t1)
	predictions[#predictions + 1] = { at = t1 + AHEAD, pan = pan, tilt = tilt, bounds = bounds }
end

-- Up and right, the other way from the slack: the model goes at once, the head later.
move_and_predict(ptz.continuous, 0.3, 0.3, 0)
ptz.sleep(AHEAD + 0.5)
ptz.stop(VIEW)
assert(ptz.waitSettled(VIEW))
-- Back down and left: a reversal the model knows of.
move_and_predict(ptz.continuous, -0.3, -0.3, 0)
ptz.sleep(AHEAD + 0.2)
ptz.stop(VIEW)
assert(ptz.waitSettled(VIEW))

-- The ground truth: where the head was at a time of vantrel.now's clock.
local truth, clock_start = {}, nil
for line in assert(io.open(truth_file)):lines() do
	clock_start = clock_start or tonumber(line:match('"clock_start":([^,}]+)'))
	local t = tonumber(line:match('^{"time":([^,]+),'))
	local pan, tilt = line:match('{"view":1,"pan":([^,]+),"tilt":([^,]+)')
	if t and pan then
		truth[#truth + 1] = { t = t, pan = tonumber(pan), tilt = tonumber(tilt) }
	end
end
assert(clock_start and #truth > 10, "no ground truth in " .. truth_file)
local function truth_at(at)
	local t = at - clock_start
	for k = 1, #truth - 1 do
		local a, b = truth[k], truth[k + 1]
		if a.t <= t and b.t > t then
			local f = (t - a.t) / (b.t - a.t)
			return { pan = a.pan + f * (b.pan - a.pan), tilt = a.tilt + f * (b.tilt - a.tilt) }
		end
	end
	error(fmt("no ground truth at %.3f s", t))
end

-- Within what a move's and a reading's time on the bus can change (as sim_predict.lua), at
-- the speed of these moves (0.3, and less on the speed curve).
local tolerance = {
	pan = 2e-4 + 2 * 0.3 * profile.pan_rate * slowest,
	tilt = 2e-4 + 2 * 0.3 * profile.tilt_rate * slowest,
}
local failed = 0
local function check(ok, what, ...)
	if not ok then
		failed = failed + 1
		print("FAIL " .. fmt(what, ...))
	end
end
local first, second = predictions[1], predictions[2]
local was = truth_at(first.at)
check(first.bounds ~= nil, "after the profile the slack's side is not known: bounds expected")
for axis, tol in pairs(tolerance) do
	local b = first.bounds and first.bounds[axis] or { first[axis], first[axis] }
	print(fmt("sim_slack.lua: %s %.2f s ahead: predicted %.6f, between %.6f and %.6f; was %.6f",
		axis, AHEAD, first[axis], b[1], b[2], was[axis]))
	-- The model itself is a slack ahead of the head: the fault the bounds are for.
	check(math.abs(first[axis] - was[axis] - slack[axis]) <= tol,
		"%s: the model should be the slack %.6f ahead", axis, slack[axis])
	check(b[1] - tol <= was[axis] and was[axis] <= b[2] + tol, "%s: the head is out of bounds", axis)
end
was = truth_at(second.at)
check(second.bounds == nil, "the drive went the slack: no bounds expected")
for axis, tol in pairs(tolerance) do
	print(fmt("sim_slack.lua: after the reversal, %s predicted %.6f, was %.6f", axis,
		second[axis], was[axis]))
	check(math.abs(second[axis] - was[axis]) <= tol, "%s: off by more than %.6f", axis, tol)
end
print(fmt("sim_slack.lua: slowest call %.1f ms, %d off", slowest * 1000, failed))
if failed > 0 then
	os.exit(1)
end
print("sim_slack.lua: ok")
