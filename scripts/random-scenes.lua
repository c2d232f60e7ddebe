-- random-scenes.lua - writes scenes of the suite's kinds that the repository does not hold,
-- for scene-suite.sh --scenes: the follower checked on scenes it was not tuned on
--
--   lua5.4 scripts/random-scenes.lua --out DIR [--count N] [--seed S] [--heads FILE]
--
--   --out DIR     where the scenes go (made when missing), with heads.conf beside them
--   --count N     how many scenes (12)
--   --seed S      the seed: the same seed gives the same scenes (1)
--   --heads FILE  the heads to follow on (bench/scenes/heads.conf)
--
-- Each scene is one kind of motion (a fast car with sharp turns and stops, a cyclist
-- turning, a small erratic bird, a far small walker) under one kind of detection (heavy
-- misses, 5 pictures a second, late, noisy, false detections, or plain), the rest of
-- its settings mild, as the suite's scenes are; one in eight has another of its class
-- crossing, one in eight passes an occluder, one in eight leaves the scene and comes
-- back where it left. The numbers in each kind's range are drawn. Then:
--
--   scripts/scene-suite.sh --scenes DIR --out out/random

local fmt = string.format

local opts = { count = 12, seed = 1 }
do
	local here = (arg and arg[0] or ""):match("^(.*)/[^/]*$") or "."
	opts.heads = here .. "/../bench/scenes/heads.conf"
	local i = 1
	local function usage(msg)
		io.stderr:write("random-scenes.lua: ", msg, "\n",
			"usage: random-scenes.lua --out DIR [--count N] [--seed S] [--heads FILE]\n")
		os.exit(2)
	end
	while arg[i] do
		local a, v = arg[i], arg[i + 1]
		if a == "--out" or a == "--count" or a == "--seed" or a == "--heads" then
			if v == nil then
				usage(a .. " needs a value")
			end
			if a == "--count" or a == "--seed" then
				local n = math.tointeger(tonumber(v))
				if not n or n < (a == "--count" and 1 or 0) then
					usage(a .. " takes a whole number")
				end
				v = n
			end
			opts[a:sub(3)] = v
			i = i + 2
		elseif a == "-h" or a == "--help" then
			usage("writes scenes of the suite's kinds")
		else
			usage("unknown option " .. a)
		end
	end
	if not opts.out then
		usage("--out is needed")
	end
end

local function read(path)
	local f, err = io.open(path)
	if not f then
		io.stderr:write("random-scenes.lua: ", err, "\n")
		os.exit(1)
	end
	local text = f:read("a")
	f:close()
	return text
end

local function write(path, text)
	local f, err = io.open(path, "w")
	if not f then
		io.stderr:write("random-scenes.lua: ", err, "\n")
		os.exit(1)
	end
	f:write(text)
	f:close()
end

local heads = read(opts.heads)
if os.execute("mkdir -p '" .. opts.out:gsub("'", "'\\''") .. "'") ~= true then
	io.stderr:write("random-scenes.lua: cannot make ", opts.out, "\n")
	os.exit(1)
end
write(opts.out .. "/heads.conf", heads)

math.randomseed(opts.seed)
local function between(lo, hi)
	return lo + (hi - lo) * math.random()
end
local function pick(list)
	return list[math.random(#list)]
end

-- A path of timed waypoints, in degrees: legs of a speed in [lo, hi] degrees a second
-- and a duration in [dlo, dhi], turning by up to `turn` radians, with pauses at the
-- rate `pause`; kept within 50 degrees of pan and 20 of tilt of the start.
local function path(p, q, lo, hi, dlo, dhi, turn, pause, until_t)
	local points = { { 0, p, q } }
	local t, heading = 0, between(0, 2 * math.pi)
	while t < until_t do
		if math.random() < pause then
			t = t + between(0.4, 1.5)
		else
			heading = heading + between(-turn, turn)
			local v, d = between(lo, hi), between(dlo, dhi)
			local np = p + v * d * math.cos(heading)
			local nq = q + 0.5 * v * d * math.sin(heading)
			if math.abs(np) > 50 or math.abs(nq) > 20 then
				heading = heading + math.pi -- back towards the middle
				np = p + v * d * math.cos(heading)
				nq = q + 0.5 * v * d * math.sin(heading)
				-- A long leg may leave on the other side: it stops at the edge.
				np, nq = math.max(-50, math.min(50, np)), math.max(-20, math.min(20, nq))
			end
			p, q, t = np, nq, t + d
		end
		points[#points + 1] = { t, p, q }
	end
	return points
end

local function waypoints(points)
	local out = {}
	for _, w in ipairs(points) do
		out[#out + 1] = fmt("%.2f %.4f %.4f", w[1], w[2] / 180, w[3] / 180)
	end
	return table.concat(out, ", ")
end

local MOTIONS = {
	function()
		return "a fast car, sharp turns and stops", "car", between(5, 7), between(2.5, 4),
			path(between(-15, 15), between(-8, 0), 25, 35, 0.8, 2.0, 1.6, 0.3, 30)
	end,
	function()
		return "a cyclist turning", "person", 2, 4,
			path(between(-15, 15), between(-8, 0), 8, 15, 1.5, 3.0, 1.6, 0.1, 30)
	end,
	function()
		return "a small erratic bird", "bird", between(1, 1.5), between(1, 1.5),
			path(between(-10, 10), between(0, 10), 4, 12, 0.3, 1.2, 3.0, 0.3, 30)
	end,
	function()
		return "a far small walker", "person", 1, 2,
			path(between(-15, 15), between(-8, 0), 1.5, 4, 2.0, 5.0, 0.8, 0.2, 30)
	end,
}

local CONDITIONS = {
	{ "plain", {} },
	{ "heavy misses", { detection_miss = 0.4 } },
	{ "5 pictures a second", { detection_rate = 5 } },
	{ "late", { detection_latency = 0.25 } },
	{ "noisy", { detection_noise = 0.03 } },
	{ "false detections", { detection_false = 0.3 } },
}

for k = 1, opts.count do
	local what, class, w, h, points = pick(MOTIONS)()
	local extra = {}
	-- One scene in four adds a situation: a second object crossing, an occluder on the
	-- path, or the object leaving and coming back.
	local situation = math.random(8)
	if situation == 1 then
		-- Another of the same class on a line that crosses the first's start.
		local a = points[1]
		extra[#extra + 1] = fmt("\n[object other]\nclass     = %s\nsize      = %.1f %.1f\n"
			.. "colour    = green\nwaypoints = 0 %.4f %.4f, 10 %.4f %.4f, 20 %.4f %.4f\n",
			class, w, h, (a[2] + 20) / 180, (a[3] + 1) / 180, (a[2] - 20) / 180,
			(a[3] + 1) / 180, (a[2] + 20) / 180, (a[3] + 1) / 180)
		what = what .. ", another crossing"
	elseif situation == 2 then
		-- A pillar where the object is a few seconds in.
		local w3 = points[math.min(#points, 3)]
		extra[#extra + 1] = fmt("\n[occluder pillar]\npan    = %.4f %.4f\ntilt   = -0.2 0.2\n"
			.. "colour = #808080\n", (w3[2] - 1.5) / 180, (w3[2] + 1.5) / 180)
		what = what .. ", an occluder"
	elseif situation == 3 then
		-- Out of the scene for a while (into a doorway), back where it left.
		local from, gap = between(5, 10), between(1.5, 3.5)
		local held = {}
		for i, w in ipairs(points) do
			local nxt = points[i + 1]
			if w[1] < from then
				held[#held + 1] = w
				if nxt and nxt[1] >= from then
					local f = (from - w[1]) / (nxt[1] - w[1])
					local at = { from, w[2] + f * (nxt[2] - w[2]), w[3] + f * (nxt[3] - w[3]) }
					held[#held + 1] = at
					held[#held + 1] = { from + gap, at[2], at[3] }
				end
			else
				held[#held + 1] = { w[1] + gap, w[2], w[3] }
			end
		end
		points = held
		extra[#extra + 1] = fmt("present   = 0 %.1f, %.1f 40\n", from, from + gap)
		what = what .. ", leaving and coming back"
	end
	local condition = pick(CONDITIONS)
	local scene = {
		detection_rate = 10,
		detection_latency = 0.1,
		detection_noise = 0.01,
		detection_miss = 0.1,
		detection_false = 0,
	}
	for key, v in pairs(condition[2]) do
		scene[key] = v
	end
	local lines = {
		fmt("# random-%d.conf - %s; %s (random-scenes.lua --seed %d)", k, what, condition[1],
			opts.seed),
		"[scene]",
	}
	for _, key in ipairs({ "detection_rate", "detection_latency", "detection_noise",
		"detection_miss", "detection_false" }) do
		lines[#lines + 1] = fmt("%-17s = %g", key, scene[key])
	end
	lines[#lines + 1] = fmt("seed              = %d", opts.seed * 1000 + k)
	lines[#lines + 1] = ""
	lines[#lines + 1] = "[object it]"
	lines[#lines + 1] = "class     = " .. class
	lines[#lines + 1] = fmt("size      = %.1f %.1f", w, h)
	lines[#lines + 1] = "waypoints = " .. waypoints(points)
	local text = table.concat(lines, "\n") .. "\n"
	-- present belongs to the object; the rest are sections of their own.
	for _, e in ipairs(extra) do
		text = text .. e
	end
	write(fmt("%s/random-%d.conf", opts.out, k), text)
end
print(fmt("random-scenes.lua: %d scenes in %s (seed %d); scripts/scene-suite.sh --scenes %s",
	opts.count, opts.out, opts.seed, opts.out))
