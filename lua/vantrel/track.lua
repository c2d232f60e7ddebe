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
-- * adapts: its measurement noise from what the detections scatter, and it
--   runs filters of several process noises side by side, using the one that
--   explains the recent detections best, so one setting serves a steady walker
--   and a turning car;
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
	-- White acceleration: the spectral densities, (fractions/s^2)^2 per Hz, of the models
	-- run side by side; the one that explains the detections best is used. 0.01 is about
	-- 18 degrees/s^2 over a second: from a steady walker to a dart.
	models = { 0.00001, 0.0001, 0.001, 0.01, 0.1 },
	-- The gate on the squared Mahalanobis distance of two axes: 13.8 refuses one good
	-- detection in a thousand.
	gate = 13.8,
	-- Where a new object is taken: two sightings of one track number at most this far
	-- apart for their time (fractions of 180 per second), plus their uncertainty.
	confirm_speed = 0.5,
	-- How far ahead (seconds) the caller uses the estimate: the models are judged by
	-- how well they foresee that far.
	horizon = 0.3,
	-- Velocity uncertainty of a new track (fractions of 180 per second).
	speed_sd = 0.15,
	-- A detection of the track number held is taken up to this many gates away, or this
	-- near the course (fractions of 180 degrees) however sure the filter is.
	same_track = 8,
	same_reach = 0.1,
	-- Seconds after the object was last taken during which a new number is taken only
	-- very near the course (a sixth of the gate).
	renumber_after = 0.5,
	-- The detections' noise, a fraction of half the window (sp, st of a detection), at
	-- the start and the range its adaptation keeps it in.
	noise_start = 0.03,
	noise_min = 0.003,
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
	self.others = {} -- track numbers of other objects: when last seen
	self.known = {}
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

-- The model that explains the recent detections best.
local function best_model(s)
	local best = s.models[1]
	for _, m in ipairs(s.models) do
		if m.score > best.score then
			best = m
		end
	end
	return best
end

--- Sets how far ahead (seconds) the estimate is used, from a detection's picture on.
function Tracker:set_horizon(seconds)
	self.horizon = math.max(0.05, seconds)
end

--- Where the object is at time t by the filter: pan, tilt, pan speed, tilt speed (per
-- second) and the standard deviation of each position. Nil without an object.
function Tracker:predict(t)
	local s = self.state
	if not s then
		return nil
	end
	local m = best_model(s)
	local dt = t - s.t
	local px, pv, pp = predicted(m.pan, dt, m.q)
	local tx, tv, tp = predicted(m.tilt, dt, m.q)
	-- A speed no surer than its uncertainty is carried on only in part (as a Wiener
	-- filter would): from noisy pictures far apart the course is a guess.
	local function sure(v, p22)
		return v * v ^ 2 / (v ^ 2 + p22 + 1e-12)
	end
	local sp, st = sure(m.pan.v, m.pan.p22), sure(m.tilt.v, m.tilt.p22)
	px, tx = m.pan.x + sp * dt, m.tilt.x + st * dt
	return wrap(px), tx, sp, st, sqrt(pp), sqrt(tp)
end

--- The time of the last picture that showed the object (taken, or in a crossing).
function Tracker:last_seen()
	return self.state and self.state.seen
end

-- The squared Mahalanobis distance of a detection (pan, tilt, measurement variances).
local function distance2(self, d)
	local s = self.state
	local m = best_model(s)
	local dt = d.t - s.t
	local px, _, pp = predicted(m.pan, dt, m.q)
	local tx, _, tp = predicted(m.tilt, dt, m.q)
	local np, nt = wrap(d.pan - px), d.tilt - tx
	return np ^ 2 / (pp + d.rp) + nt ^ 2 / (tp + d.rt)
end

-- How far a detection is from the course (fractions of 180 degrees).
local function near_course(self, d)
	local s = self.state
	local m = best_model(s)
	local dt = d.t - s.t
	local px = predicted(m.pan, dt, m.q)
	local tx = predicted(m.tilt, dt, m.q)
	return sqrt(wrap(d.pan - px) ^ 2 + (d.tilt - tx) ^ 2)
end

-- Updates an axis with a measurement z of variance r: gives the innovation and its
-- variance.
local function update_axis(a, dt, q, z, r, is_pan)
	local x, v, p11, p12, p22 = predicted(a, dt, q)
	local nu = z - x
	if is_pan then
		nu = wrap(nu)
	end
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
	return nu, s
end

local function start(self, d)
	local models = {}
	for i, q in ipairs(self.models) do
		models[i] = {
			q = q,
			score = 0.0,
			pan = new_axis(d.pan, d.rp, self.speed_sd),
			tilt = new_axis(d.tilt, d.rt, self.speed_sd),
			past = {},
		}
	end
	self.state = { t = d.t, seen = d.t, track = d.track, models = models }
	self.known = { [d.track] = true } -- the numbers the object held has had
	self.acquiring = nil
	self.candidates = {}
	self.history = { d }
end

-- Takes detection d into the filter: every model, each scored by how likely it found
-- the detection (a log-likelihood that forgets over some ten pictures).
local function take(self, d)
	local s = self.state
	local dt = d.t - s.t
	for _, m in ipairs(s.models) do
		-- The score: how well the model foresaw this detection from a state of horizon
		-- seconds ago (the caller steers that far ahead), as a log-likelihood that
		-- forgets over some ten pictures. One step ahead would favour the smoothest
		-- model, which lags wherever the object speeds up.
		local old
		for i = #m.past, 1, -1 do
			if d.t - m.past[i].t >= self.horizon then
				old = m.past[i]
				break
			end
		end
		if old then
			local h = d.t - old.t
			local px, _, pp = predicted(old.pan, h, m.q)
			local tx, _, tp = predicted(old.tilt, h, m.q)
			local sp, st = pp + d.rp, tp + d.rt
			local loglik = -0.5 * (wrap(d.pan - px) ^ 2 / sp + (d.tilt - tx) ^ 2 / st)
				- 0.5 * math.log(sp * st)
			m.score = 0.9 * m.score + loglik
		end
		update_axis(m.pan, dt, m.q, d.pan, d.rp, true)
		update_axis(m.tilt, dt, m.q, d.tilt, d.rt, false)
		local copy = function(a)
			return { x = a.x, v = a.v, p11 = a.p11, p12 = a.p12, p22 = a.p22 }
		end
		m.past[#m.past + 1] = { t = d.t, pan = copy(m.pan), tilt = copy(m.tilt) }
		while #m.past > 1 and d.t - m.past[2].t >= self.horizon do
			table.remove(m.past, 1)
		end
	end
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
		local best, best_d2, second_d2, same, same_d2
		for _, d in ipairs(detections) do
			-- A number seen on another object is that object's: analytics give a
			-- renumbered object a new number, never one in use.
			local d2 = self.others[d.track] and d.track ~= s.track and huge
				or distance2(self, d)
			if d2 <= self.gate and (not best or d2 < best_d2) then
				best, best_d2, second_d2 = d, d2, best_d2
			elseif d2 <= self.gate and (not second_d2 or d2 < second_d2) then
				second_d2 = d2
			end
			if d.track == s.track then
				same, same_d2 = d, d2
			end
		end
		if best and second_d2 and second_d2 < 4 * best_d2 + 1 then
			-- Two in the gate, neither clearly the one held: a crossing. The one with
			-- the number held, if the analytics still tells them apart; else the filter
			-- goes on by its course until they are apart again.
			if same and same_d2 <= self.gate then
				best = same
			else
				s.seen = t
				return nil
			end
		end
		-- A new number is taken only very near the course while another object has
		-- been near it lately (as in a crossing: the object held may be missed and the
		-- other one seen renumbered), and while the object held was taken lately:
		-- analytics keep an object's number while they keep seeing it, so a new
		-- number then is another object or a false detection, however well it fits.
		if best and best.track ~= s.track and not self.known[best.track]
			and best_d2 > self.gate / 6
			and ((s.crowded and t - s.crowded < 1.0) or t - s.t < self.renumber_after) then
			best = nil
		end
		if not best and same and (same_d2 <= self.gate * self.same_track
			or near_course(self, same) <= self.same_reach) then
			-- Outside the gate, but the analytics says it is the object held: it turned
			-- harder than the filter allowed. The models of larger process noise take
			-- the new course up, and the scores move to them.
			best = same
		end
		if best then
			take(self, best)
			self.known[best.track] = true
			-- The others of the picture are other objects (not when none was taken: one
			-- of them may be the object held, renumbered).
			self:note_others(t, detections, best)
		end
		for _, d in ipairs(detections) do
			if d ~= best and d.track ~= s.track and distance2(self, d) <= 4 * self.gate then
				s.crowded = t
			end
		end
		return best
	end
	-- No object: confirm candidates by their track numbers.
	local best, best_score, best_before
	local seen = {}
	for _, d in ipairs(detections) do
		local before = not self.others[d.track] and self.candidates[d.track]
		if before and t > before.t then
			local dt = t - before.t
			local reach = self.confirm_speed * dt + 3 * sqrt(d.rp + before.rp + d.rt + before.rt)
			local far = sqrt(wrap(d.pan - before.pan) ^ 2 + (d.tilt - before.tilt) ^ 2)
			local score = far <= reach and (pick and pick(d) or 0)
			if score and (not best or score < best_score) then
				best, best_score, best_before = d, score, before
			end
		end
		seen[d.track] = d
	end
	-- One nearer (by pick) not yet confirmed is waited for, a second at most.
	self.acquiring = self.acquiring or t
	if best and pick and t - self.acquiring < 1.0 then
		for _, d in ipairs(detections) do
			if d ~= best and not self.others[d.track] then
				local score = pick(d)
				if score and score < best_score then
					best = nil
					break
				end
			end
		end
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
		-- The speed from the two sightings, with the uncertainty of their places.
		start(self, best)
		local dt = t - best_before.t
		for _, m in ipairs(self.state.models) do
			m.pan.v = wrap(best.pan - best_before.pan) / dt
			m.tilt.v = (best.tilt - best_before.tilt) / dt
			m.pan.p22 = (best.rp + best_before.rp) / dt ^ 2 + self.speed_sd ^ 2 / 4
			m.tilt.p22 = (best.rt + best_before.rt) / dt ^ 2 + self.speed_sd ^ 2 / 4
		end
		self:note_others(t, detections, best)
		return best
	end
	return nil
end

-- Remembers the numbers of the detections of a picture that were not taken: other
-- objects (or false detections, whose numbers do not come again).
function Tracker:note_others(t, detections, taken)
	for _, d in ipairs(detections) do
		if d ~= taken and (not self.state or d.track ~= self.state.track) then
			self.others[d.track] = t
		end
	end
	for track, seen in pairs(self.others) do
		if t - seen > 10.0 then
			self.others[track] = nil
		end
	end
end

--- Lets the object go: the next offer looks for a new one.
function Tracker:drop()
	self.state = nil
	self.candidates = {}
	self.acquiring = nil
end

--- The process noise of the model used now.
function Tracker:process_noise()
	return self.state and best_model(self.state).q
end

--- The detections' noise as learnt: its standard deviation, a fraction of half the window.
function Tracker:noise()
	return sqrt(self.noise2)
end

M.DEFAULTS = DEFAULTS

return M
