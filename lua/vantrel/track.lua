-- vantrel/track.lua - a constant-velocity tracking filter in scene angles, with gating and identity
--
-- Plain Lua (5.1 to 5.4 and LuaJIT alike), no other module. Angles are pan and
-- tilt in fractions of 180 degrees, as getPosition gives them; times are
-- seconds on any one clock.
--
-- A tracker holds one object: per axis a Kalman filter of position and
-- velocity (white acceleration), with the uncertainty of both. Detections are
-- placed in the scene by the caller (the view's pose when the picture was
-- taken, plus the box's offset) and given with their own uncertainty and the
-- track number the analytics gave them. The tracker
--
-- * takes the detection of the picture that fits its prediction best (the
--   Mahalanobis distance, both axes), and refuses one outside the gate: an
--   outlier, a false detection, a second object;
-- * keeps the object through a crossing by its velocity, not by the track
--   number (a number is only a hint: analytics renumber after a crossing or a
--   long miss); a detection outside the gate is still taken when it has the
--   number held (the object turned harder than the filter allowed);
-- * adapts: its measurement noise from what the detections scatter, its
--   process noise from how far the object strays from a straight course, so
--   one setting serves a walker and a turning car;
-- * takes a new object (at the start, or after it was lost) only once its
--   track number has been seen in two pictures at places that agree: a false
--   detection is seen once.

local M = {}

M._VERSION = "vantrel.track 1.0"

local sqrt, abs, huge = math.sqrt, math.abs, math.huge

-- Pan differences the short way round: fractions of 180 degrees in [-1, 1).
local function wrap(d)
	return (d + 1) % 2 - 1
end
M.wrap = wrap

local function clamp(v, lo, hi)
	if v < lo then
		return lo
	elseif v > hi then
		return hi
	end
	return v
end

-- Defaults, in fractions of 180 degrees and seconds.
local DEFAULTS = {
	-- White acceleration: its spectral density, (fractions/s^2)^2 per Hz, and the range
	-- the adaptation keeps it in. 0.01 is about 18 degrees/s^2 over a second.
	q = 0.01,
	q_min = 0.002,
	q_max = 1.0,
	-- The gate on the squared Mahalanobis distance of two axes: 13.8 refuses one good
	-- detection in a thousand.
	gate = 13.8,
	-- Where a new object is taken: two sightings of one track number at most this far
	-- apart for their time (fractions of 180 per second), plus their uncertainty.
	confirm_speed = 0.5,
	-- Velocity uncertainty of a new track (fractions of 180 per second).
	speed_sd = 0.15,
	-- A detection of the track number held is taken up to this many gates away.
	same_track = 8,
	-- The detections' noise, a fraction of half the window (sp, st of a detection), at
	-- the start and the range its adaptation keeps it in.
	noise_start = 0.03,
	noise_min = 0.01,
	noise_max = 0.25,
}

local Tracker = {}
Tracker.__index = Tracker

--- A tracker with the given settings (any key of DEFAULTS); no object yet.
function M.new(opts)
	local self = setmetatable({}, Tracker)
	for k, v in pairs(DEFAULTS) do
		self[k] = v
	end
	for k, v in pairs(opts or {}) do
		if DEFAULTS[k] == nil then
			error("vantrel.track: unknown setting '" .. tostring(k) .. "'", 2)
		end
		self[k] = v
	end
	self.state = nil -- { t, axes = { pan = {x, v, p11, p12, p22}, tilt = ... } }
	self.candidates = {} -- by track number: the last sighting while no object is held
	self.nis = 2.0 -- normalised innovation squared, smoothed (2 expected)
	self.noise2 = self.noise_start ^ 2
	self.history = {} -- the last detections taken
	return self
end

local function new_axis(x, r, speed_sd)
	return { x = x, v = 0.0, p11 = r, p12 = 0.0, p22 = speed_sd ^ 2 }
end

-- The axis a time dt on: position, velocity, covariance.
local function predicted(a, dt, q)
	local x = a.x + a.v * dt
	local p11 = a.p11 + dt * (2 * a.p12 + dt * a.p22) + q * dt ^ 3 / 3
	local p12 = a.p12 + dt * a.p22 + q * dt ^ 2 / 2
	local p22 = a.p22 + q * dt
	return x, a.v, p11, p12, p22
end

--- Whether an object is held.
function Tracker:holding()
	return self.state ~= nil
end

--- Where the object is at time t by the filter: pan, tilt, pan speed, tilt speed (per
-- second) and the standard deviation of each position. Nil without an object.
function Tracker:predict(t)
	local s = self.state
	if not s then
		return nil
	end
	local dt = t - s.t
	local px, pv, pp = predicted(s.pan, dt, self.q)
	local tx, tv, tp = predicted(s.tilt, dt, self.q)
	return wrap(px), tx, pv, tv, sqrt(pp), sqrt(tp)
end

--- The time of the last detection taken.
function Tracker:last_seen()
	return self.state and self.state.seen
end

-- The squared Mahalanobis distance of a detection (pan, tilt, measurement variances).
local function distance2(self, d)
	local s = self.state
	local dt = d.t - s.t
	local px, _, pp = predicted(s.pan, dt, self.q)
	local tx, _, tp = predicted(s.tilt, dt, self.q)
	local np, nt = wrap(d.pan - px), d.tilt - tx
	return np ^ 2 / (pp + d.rp) + nt ^ 2 / (tp + d.rt)
end

local function update_axis(a, dt, q, z, r, is_pan, d, key)
	local x, v, p11, p12, p22 = predicted(a, dt, q)
	local nu = z - x
	if is_pan then
		nu = wrap(nu)
	end
	d[key] = nu
	local s = p11 + r
	local k1, k2 = p11 / s, p12 / s
	a.x = x + k1 * nu
	if is_pan then
		a.x = wrap(a.x)
	end
	a.v = v + k2 * nu
	a.p11 = (1 - k1) * p11
	a.p12 = (1 - k1) * p12
	a.p22 = p22 - k2 * p12
	return nu ^ 2 / s
end

local function start(self, d)
	self.state = {
		t = d.t,
		seen = d.t,
		track = d.track,
		pan = new_axis(d.pan, d.rp, self.speed_sd),
		tilt = new_axis(d.tilt, d.rt, self.speed_sd),
	}
	self.candidates = {}
	self.history = { d }
end

-- Takes detection d into the filter.
local function take(self, d)
	local s = self.state
	local dt = d.t - s.t
	local nis = update_axis(s.pan, dt, self.q, d.pan, d.rp, true, d, "np")
		+ update_axis(s.tilt, dt, self.q, d.tilt, d.rt, false, d, "nt")
	s.t, s.seen, s.track = d.t, d.t, d.track
	-- What the detections scatter by, in half windows: from the second differences of
	-- three detections close in time, which a smooth course hardly changes (the
	-- innovations would count the object's turns as noise).
	local h = self.history
	h[#h + 1] = d
	if #h > 3 then
		table.remove(h, 1)
	end
	if #h == 3 and h[3].t - h[1].t <= 0.6 then
		local h1, h2 = h[2].t - h[1].t, h[3].t - h[2].t
		local weight = 1 / h1 ^ 2 + 1 / h2 ^ 2 + (1 / h1 + 1 / h2) ^ 2
		local dp = wrap(h[3].pan - h[2].pan) / h2 - wrap(h[2].pan - h[1].pan) / h1
		local dq = (h[3].tilt - h[2].tilt) / h2 - (h[2].tilt - h[1].tilt) / h1
		local n2 = ((dp / d.sp) ^ 2 + (dq / d.st) ^ 2) / (2 * weight)
		self.noise2 = clamp(0.92 * self.noise2 + 0.08 * n2, self.noise_min ^ 2,
			self.noise_max ^ 2)
	end
	-- The process noise follows what the object does: a course that strays from a
	-- straight line shows as innovations larger than the filter expected.
	self.nis = 0.8 * self.nis + 0.2 * math.min(nis, 50)
	if self.nis > 3.0 then
		self.q = math.min(self.q_max, self.q * 1.5)
	elseif self.nis < 1.5 then
		self.q = math.max(self.q_min, self.q * 0.93)
	end
	return nis
end

--- Offers the detections of one picture, taken at time t: an array of
-- { pan, tilt, sp, st, track, ... }: where the detection puts the object, half the
-- window's width and height at the picture's zoom (the scale of the noise) and the
-- analytics' track number; other fields are kept. Gives the detection taken into the
-- track, or nil.
--
-- Holding an object: the one nearest the prediction inside the gate. Holding none:
-- the confirmed one (its track number seen before, at a place that agrees) that
-- pick(d) prefers: pick gives a number, the smallest wins; pick may give nil to
-- refuse one.
function Tracker:offer(t, detections, pick)
	local noise2 = self.noise2
	for _, d in ipairs(detections) do
		d.t = t
		d.rp, d.rt = noise2 * d.sp ^ 2, noise2 * d.st ^ 2
	end
	local s = self.state
	if s then
		if t <= s.t then
			return nil -- a picture already taken, or older
		end
		local best, best_d2, same, same_d2
		for _, d in ipairs(detections) do
			local d2 = distance2(self, d)
			if d2 <= self.gate and (not best or d2 < best_d2) then
				best, best_d2 = d, d2
			end
			if d.track == s.track then
				same, same_d2 = d, d2
			end
		end
		if not best and same and same_d2 <= self.gate * self.same_track then
			-- Outside the gate, but the analytics says it is the object held: it turned
			-- harder than the filter allowed. The filter forgets its course faster.
			for _, a in ipairs({ s.pan, s.tilt }) do
				a.p11, a.p12, a.p22 = a.p11 * 4, a.p12 * 4, a.p22 * 4
			end
			best = same
		end
		if best then
			take(self, best)
		end
		return best
	end
	-- No object: confirm candidates by their track numbers.
	local best, best_score
	local seen = {}
	for _, d in ipairs(detections) do
		local before = self.candidates[d.track]
		if before and t > before.t then
			local dt = t - before.t
			local reach = self.confirm_speed * dt + 3 * sqrt(d.rp + before.rp + d.rt + before.rt)
			local far = sqrt(wrap(d.pan - before.pan) ^ 2 + (d.tilt - before.tilt) ^ 2)
			local score = far <= reach and (pick and pick(d) or 0)
			if score and (not best or score < best_score) then
				best, best_score = d, score
			end
		end
		seen[d.track] = d
	end
	for track, d in pairs(seen) do
		self.candidates[track] = d
	end
	-- Forget sightings of long ago.
	for track, d in pairs(self.candidates) do
		if t - d.t > 2.0 then
			self.candidates[track] = nil
		end
	end
	if best then
		-- The filter starts at rest and learns the speed from the next pictures.
		start(self, best)
		return best
	end
	return nil
end

--- Lets the object go: the next offer looks for a new one.
function Tracker:drop()
	self.state = nil
	self.candidates = {}
end

--- The process noise now (the adaptation's state).
function Tracker:process_noise()
	return self.q
end

--- The detections' noise as learnt: its standard deviation, a fraction of half the window.
function Tracker:noise()
	return sqrt(self.noise2)
end

M.DEFAULTS = DEFAULTS

return M
