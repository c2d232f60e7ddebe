-- patrol.lua - goes round a tour of presets, each time until the view has arrived there
--
--   vantrel-host examples/patrol.lua [VIEW [ROUNDS [DWELL [PRESETS]]]]
--
-- VIEW is the view area (1), ROUNDS how many times to go round (0: until
-- Ctrl-C; the tour's own, 0, when left out), DWELL the seconds to stay at each preset (the
-- tour's own, 2, when left out), PRESETS the presets file (patrol.presets
-- beside this script: the presets gate, yard and door and the tour "patrol",
-- in degrees; a file a person can edit). However the script ends - at the end
-- of its rounds, by an error or by Ctrl-C - the view is stopped before it does
-- (ptz.tour).

local here = (arg and arg[0] or ""):match("^(.*)/[^/]*$") or "."
local ptz = require "vantrel.ptz"

local fmt = string.format
io.stdout:setvbuf("line")

local view = tonumber(arg[1] or 1)
local rounds, dwell = arg[2] and tonumber(arg[2]), arg[3] and tonumber(arg[3])
local file = arg[4] or here .. "/patrol.presets"
if not view or view % 1 ~= 0 or (arg[2] and (not rounds or rounds < 0 or rounds % 1 ~= 0))
	or (arg[3] and (not dwell or dwell < 0)) then
	io.stderr:write("usage: patrol.lua [VIEW [ROUNDS [DWELL [PRESETS]]]]\n")
	os.exit(2)
end

-- Pan and tilt in degrees, here and in the presets file.
ptz.setup({ unit = "degrees" })
local presets, err = ptz.loadPresets(view, file)
if not presets then
	io.stderr:write("patrol.lua: ", err, "\n")
	os.exit(1)
end
local tour = presets.tours.patrol
if not tour then
	io.stderr:write("patrol.lua: ", file, " has no [tour patrol]\n")
	os.exit(1)
end
if dwell then
	-- The same stops, each for DWELL seconds.
	for _, stop in ipairs(tour.stops) do
		stop.dwell = dwell
	end
	ptz.setTour(view, "patrol", tour.stops, tour.rounds)
end

local function report(stop)
	if stop.event == "go" then
		print(fmt("patrol.lua: round %d: to %s", stop.round, stop.preset))
	else
		print(fmt("patrol.lua: round %d: at %s after %.2f s (pan %.1f, tilt %.1f degrees, zoom %.2fx)",
			stop.round, stop.preset, stop.seconds, stop.pan, stop.tilt, stop.zoom))
	end
end

-- A long way at a slow speed takes its time: the timeout is for a head that never gets there.
local ok, done = ptz.tour(view, "patrol", { rounds = rounds, onStop = report, timeoutMs = 20000 })
if not ok then
	io.stderr:write("patrol.lua: ", done, "\n")
	os.exit(1)
end
print(fmt("patrol.lua: %d round%s done", done, done == 1 and "" or "s"))
