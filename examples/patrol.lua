-- patrol.lua - visits preset positions in turn, each time until the view has arrived there
--
--   vantrel-host examples/patrol.lua [VIEW [ROUNDS [DWELL]]]
--
-- VIEW is the view area (1), ROUNDS how many times to go round (0, the
-- default: until Ctrl-C), DWELL the seconds to stay at each preset (2).
-- However the script ends - at the end of its rounds, by an error or by
-- Ctrl-C - the view is stopped before it does (ptz.guard).

local ptz = require "vantrel.ptz"

local fmt = string.format
io.stdout:setvbuf("line")

local view, rounds, dwell = tonumber(arg[1] or 1), tonumber(arg[2] or 0), tonumber(arg[3] or 2)
if not view or view % 1 ~= 0 or not rounds or rounds < 0 or not dwell or dwell < 0 then
	io.stderr:write("usage: patrol.lua [VIEW [ROUNDS [DWELL]]]\n")
	os.exit(2)
end

-- Pan and tilt in degrees, zoom as a factor; all within view area 2's smaller range too.
local PRESETS = {
	{ name = "gate", pan = -30, tilt = -10, zoom = 1.0 },
	{ name = "yard", pan = 25, tilt = -20, zoom = 2.0 },
	{ name = "door", pan = 5, tilt = 5, zoom = 1.5 },
}

local function visit(round, preset)
	print(fmt("patrol.lua: round %d: to %s", round, preset.name))
	local t0 = ptz.now()
	-- moveTo gives back what it sent: pan and tilt within the range, the zoom
	-- within the zoom limit. Those are the values to wait for.
	local pan, tilt, zoom = assert(ptz.moveTo(view, preset.pan / 180, preset.tilt / 180, nil,
		preset.zoom))
	-- waitArrived, not waitSettled: a slow head can look still long before it gets there.
	local ok, p, t, z = ptz.waitArrived(view, pan, tilt, zoom, { timeoutMs = 20000 })
	if not ok then
		error(fmt("patrol.lua: %s: %s", preset.name, p), 0) -- p is the reason
	end
	print(fmt("patrol.lua: round %d: at %s after %.2f s (pan %.1f, tilt %.1f degrees, zoom %.2fx)",
		round, preset.name, ptz.now() - t0, p * 180, t * 180, z))
	ptz.sleep(dwell)
end

local function patrol()
	local round = 0
	repeat
		round = round + 1
		for _, preset in ipairs(PRESETS) do
			visit(round, preset)
		end
	until rounds > 0 and round >= rounds
	print(fmt("patrol.lua: %d round%s done", round, round == 1 and "" or "s"))
end

ptz.guard(view, patrol)
