-- test_track.lua - unit tests of lua/vantrel/track.lua: the filter, the gate, identity, noise
--
--   lua5.4 tests/library/test_track.lua SOURCE_DIR [NAME_PATTERN]
--
-- Runs unchanged in Lua 5.1 to 5.4 and LuaJIT. Detections are made here from a known
-- course, with a seeded generator of their own so that every interpreter sees the same.

local top = arg[1] or "."
package.path = top .. "/lua/?.lua;" .. top .. "/tests/library/?.lua;" .. package.path

local track = require "vantrel.track"
local ptz = require "vantrel.ptz"
local runner = require "runner"
local test = runner.test

local fmt = string.format
local HALF_PAN, HALF_TILT = 63 / 360, 35.4 / 360

local function near(got, want, tol, what)
	if type(got) ~= "number" or math.abs(got - want) > tol then
		error(fmt("%s: got %s, want %s within %g", what, tostring(got), tostring(want), tol), 2)
	end
end

local function eq(got, want, what)
	if got ~= want then
		error(fmt("%s: got %s, want %s", what, tostring(got), tostring(want)), 2)
	end
end

-- The Park-Miller generator (exact in doubles and integers alike) and Box-Muller: the
-- same numbers in every Lua.
local function generator(seed)
	local state = seed
	local function uniform()
		state = (state * 16807) % 2147483647
		return state / 2147483647
	end
	local function gauss()
		return math.sqrt(-2 * math.log(uniform())) * math.cos(2 * math.pi * uniform())
	end
	return gauss, uniform
end

local function detection(pan, tilt, number, zoom)
	zoom = zoom or 1
	return { pan = pan, tilt = tilt, sp = HALF_PAN / zoom, st = HALF_TILT / zoom, track = number }
end

-- Feeds the tracker the pictures of a course (a function of time) from 0 to the end at
-- the rate, each seen with noise (a fraction of half the window) and missed at the
-- rate; gives the tracker and the mean error of its estimate at each picture after the
-- first second, in degrees.
local function follow(course, opts)
	local gauss, uniform = generator(opts.seed or 7)
	local tr = track.new(opts.settings)
	local sum, n = 0.0, 0
	for k = 0, math.floor(opts.duration * opts.rate) do
		local t = k / opts.rate
		local pan, tilt = course(t)
		local found = {}
		local g1, g2 = gauss(), gauss()
		if uniform() >= (opts.miss or 0) then
			found[1] = detection(pan + g1 * opts.noise * HALF_PAN, tilt + g2 * opts.noise * HALF_TILT,
				opts.number and opts.number(t) or 1)
		end
		for _, extra in ipairs(opts.extra and opts.extra(t) or {}) do
			found[#found + 1] = extra
		end
		tr:offer(t, found, function(d)
			return d.pan ^ 2 + d.tilt ^ 2
		end)
		if t >= 1 and tr:holding() then
			local p, q = tr:predict(t)
			sum, n = sum + math.sqrt(ptz.wrap(p - pan) ^ 2 + (q - tilt) ^ 2) * 180, n + 1
		end
	end
	return tr, n > 0 and sum / n or math.huge
end

test("a new object is taken once its number is seen twice, at rest or moving", function()
	local tr = track.new()
	eq(tr:holding(), false, "no object at first")
	eq(tr:offer(0, { detection(0.1, 0, 5) }), nil, "one sighting")
	eq(tr:offer(0.1, { detection(0.1, 0, 6) }), nil, "another number, seen once")
	local d = tr:offer(0.2, { detection(0.102, 0, 6) })
	eq(d and d.track, 6, "the number seen twice")
	eq(tr:last_seen(), 0.2, "last seen")
	-- A picture not newer than the last one taken is refused.
	eq(tr:offer(0.2, { detection(0.102, 0, 6) }), nil, "the same picture again")
	-- Going on at 0.02 a second, the speed is learnt and carried on.
	for k = 3, 30 do
		tr:offer(k / 10, { detection(0.1 + 0.02 * (k - 1) / 10, 0, 6) })
	end
	local pan, _, vpan = tr:predict(3.5)
	near(vpan, 0.02, 0.002, "speed")
	near(pan, 0.1 + 0.02 * 3.4, 0.002, "half a second on")
end)

test("the estimate follows courses of every kind within its noise", function()
	local cases = {
		{ "a walker at rest, noise 0.06", function() return 0.05, -0.02 end, 0.06, 0.0, 0.9 },
		{ "a steady walker, misses 40 %", function(t) return -0.1 + 0.02 * t, 0.0 end, 0.02,
			0.4, 0.6 },
		{ "a ball on a sine", function(t) return 0.3 * math.sin(2 * math.pi * t / 20), -0.05 end,
			0.02, 0.1, 0.8 },
		{ "a reversal every two seconds", function(t)
			local u = t % 4
			return (u < 2 and u or 4 - u) * 0.1 - 0.1, 0.0
		end, 0.01, 0.0, 2.0 },
		{ "across 180 degrees", function(t) return ptz.wrap(0.95 + 0.05 * t), 0.1 end, 0.02, 0.1,
			0.8 },
	}
	for _, c in ipairs(cases) do
		local tr, err = follow(c[2], { rate = 10, duration = 12, noise = c[3], miss = c[4] })
		eq(tr:holding(), true, c[1] .. ": held")
		near(err, 0, c[5], c[1] .. ": mean error (degrees)")
	end
end)

test("noise is learnt from the detections' scatter", function()
	for _, noise in ipairs({ 0.01, 0.05, 0.1 }) do
		local tr = follow(function(t) return 0.1 * math.sin(t / 3), 0 end,
			{ rate = 10, duration = 20, noise = noise })
		near(tr:noise(), noise, noise * 0.3 + 0.004, fmt("noise %g", noise))
	end
end)

test("outliers and false detections are gated out", function()
	local _, uniform = generator(3)
	local tr, err = follow(function(t) return 0.02 * t, 0.0 end, {
		rate = 10, duration = 10, noise = 0.01, seed = 3,
		extra = function(t)
			-- One false detection in three pictures somewhere in the window, each with a
			-- number of its own.
			if uniform() < 0.33 then
				return { detection(0.02 * t + (uniform() - 0.5) * 0.3, (uniform() - 0.5) * 0.15,
					1000 + math.floor(t * 10)) }
			end
			return {}
		end,
	})
	eq(tr:holding(), true, "held")
	near(err, 0, 0.5, "mean error with false detections (degrees)")
end)

test("a crossing: the object held is kept by its course, and after it renumbered", function()
	-- Object A goes right, B left on almost the same line; they cross at t = 5. The
	-- analytics keeps the numbers while the boxes overlap and gives both new ones after;
	-- A is missed now and then, also in the crossing.
	local function a(t) return -0.1 + 0.02 * t, 0.0 end
	local function b(t) return 0.1 - 0.02 * t, 0.003 end
	local gauss, uniform = generator(11)
	local tr = track.new()
	for k = 0, 100 do
		local t = k / 10
		local after = t > 5.3
		local found = {}
		local ap, at = a(t)
		local bp, bt = b(t)
		if uniform() > 0.2 or k < 3 then
			found[#found + 1] = detection(ap + 0.003 * gauss(), at, after and 3 or 1)
		end
		found[#found + 1] = detection(bp + 0.003 * gauss(), bt, after and 4 or 2)
		tr:offer(t, found, function(d) return math.abs(d.pan - ap) end)
		if t > 0.5 then
			local p = tr:predict(t)
			near(p, ap, 0.02, fmt("at %.1f s: with A", t))
		end
	end
end)

test("a new number in the gate: taken after a long miss, not while the object was just seen", function()
	-- Analytics keep an object's number while they see it: a new number inside the gate
	-- (2.5 standard deviations off the course) a picture after the object was seen is a
	-- false detection or another object; after a long miss it is the object renumbered.
	local cases = {
		{ "missed for one picture", 0.2, nil, false },
		{ "missed for one picture, new numbers always taken", 0.2, { renumber_after = 0 }, true },
		{ "missed for a second and more: renumbered", 1.2, nil, true },
	}
	for _, c in ipairs(cases) do
		local gauss = generator(5)
		local tr = track.new(c[3])
		for k = 0, 30 do
			tr:offer(k / 10, { detection(0.01 * k / 10 + 0.002 * gauss(), 0.002 * gauss(), 1) })
		end
		local t = 3 + c[2]
		local p, q, _, _, sdp = tr:predict(t)
		local off = 2.5 * math.sqrt(sdp ^ 2 + (tr:noise() * HALF_PAN) ^ 2)
		local d = tr:offer(t, { detection(p + off, q, 50) })
		eq(d ~= nil, c[4], c[1])
	end
end)

test("the number held is taken outside the gate: a turn harder than the filter allows", function()
	local tr = track.new()
	for k = 0, 30 do
		tr:offer(k / 10, { detection(0.01 * k, 0, 9) })
	end
	-- It turns about at once and goes twice as fast: far outside the gate.
	local d = tr:offer(3.1, { detection(0.27, 0, 9) })
	eq(d and d.track, 9, "taken by its number")
	-- Another number there would not be.
	local d2 = tr:offer(3.2, { detection(0.10, 0.05, 10) })
	eq(d2, nil, "another number far off")
end)

test("settings are checked; dropping lets the object go", function()
	local ok, err = pcall(track.new, { gate = 10, colour = "red" })
	eq(ok, false, "an unknown setting")
	assert(tostring(err):find("unknown setting 'colour'", 1, true), tostring(err))
	local tr = track.new({ gate = 20 })
	tr:offer(0, { detection(0, 0, 1) })
	tr:offer(0.1, { detection(0, 0, 1) })
	eq(tr:holding(), true, "held")
	tr:drop()
	eq(tr:holding(), false, "dropped")
	eq(tr:predict(1), nil, "no estimate")
	near(ptz.wrap(1.5), -0.5, 1e-12, "wrap")
	near(ptz.wrap(-1.25), 0.75, 1e-12, "wrap negative")
end)

runner.run(arg[2])
