-- demo_interrupt.lua - under demo.sh: pans, and on Ctrl-C stops the pan itself, the camera still there
--
-- Prints PANNING once the pan is on; after the interrupt, the width of the
-- stream (the simulator still answers) and AT REST once it has stopped.
local ptz = require "vantrel.ptz"

local _, err = pcall(function()
	assert(ptz.continuous(1, 0.5, 0))
	print("PANNING")
	while true do
		vantrel.sleep(0.1)
	end
end)
print("CAUGHT: " .. tostring(err))
-- A while of cleaning up: demo.sh waits for it.
vantrel.sleep(0.5)
print(("width %.1f"):format(getViewAreaWidth(1)))
ptz.stop(1)
assert(ptz.waitSettled(1))
print("AT REST")
