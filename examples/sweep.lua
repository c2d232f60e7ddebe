-- sweep.lua - pans slowly from side to side, each leg one absolute move at a low speed
--
--   vantrel-host examples/sweep.lua [VIEW [LEGS [SPEED]]]
--
-- VIEW is the view area (1), LEGS how many legs to sweep (0, the default:
-- until Ctrl-C), SPEED the fraction of full speed (0.1). The view sweeps
-- between 40 degrees left and right at the tilt and zoom it has. However the
-- script ends, the view is stopped before it does (ptz.guard).

local ptz = require "vantrel.ptz"

local fmt = string.format
io.stdout:setvbuf("line")

local view, legs, speed = tonumber(arg[1] or 1), tonumber(arg[2] or 0), tonumber(arg[3] or 0.1)
if not view or view % 1 ~= 0 or not legs or legs < 0 or not speed then
	io.stderr:write("usage: sweep.lua [VIEW [LEGS [SPEED]]]\n")
	os.exit(2)
end

local EDGES = { -40 / 180, 40 / 180 } -- pan, fractions of 180 degrees

-- A slow leg takes long (80 degrees at 10 percent of 90 degrees per second: 9 s);
-- the timeout is there for a head that never gets there, not to hurry one.
local LEG_TIMEOUT_MS = 120000

local function sweep()
	local _, tilt = assert(ptz.position(view))
	local leg = 0
	repeat
		leg = leg + 1
		local edge = EDGES[(leg - 1) % 2 + 1]
		-- A speed of 0 or below never arrives: moveTo refuses it with nil, message.
		local pan = assert(ptz.moveTo(view, edge, tilt, speed))
		print(fmt("sweep.lua: leg %d: to pan %.1f degrees at speed %.2f", leg, pan * 180, speed))
		local t0 = ptz.now()
		local ok, p = ptz.waitArrived(view, pan, tilt, nil, { timeoutMs = LEG_TIMEOUT_MS })
		if not ok then
			error("sweep.lua: " .. p, 0) -- p is the reason
		end
		print(fmt("sweep.lua: leg %d: at pan %.1f degrees after %.2f s", leg, p * 180,
			ptz.now() - t0))
	until legs > 0 and leg >= legs
end

ptz.guard(view, sweep)
