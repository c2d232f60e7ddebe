-- ending.lua - a script that leaves view area 1 panning and then ends one way or another
--
-- Run as: vantrel-host ending.lua MODE; prints PANNING once the pan is on.
--   end       ends normally            error     raises an error
--   exit      os.exit(3)               wait      sleeps until a signal comes
--   caught    the pattern for scripts: pcall around the work, then a stop
--   stubborn  catches every error and goes on
--   read      reads a pipe that stays silent (io.read in C, no hook runs)
--   execute   waits for a command (os.execute)
--   find      runs a pattern match that takes for ever (string.find)
local mode = ...
local C = moveType.CONT
local ptz = require "vantrel.ptz"

local function pan()
	move(1, 0.2, C, 0, C, 0, C, 1)
	print("PANNING")
end

local function forever()
	while true do
		vantrel.sleep(1)
	end
end

if mode == "end" then
	pan()
	vantrel.sleep(0.3)
elseif mode == "error" then
	pan()
	vantrel.sleep(0.3)
	error("scripted failure")
elseif mode == "exit" then
	pan()
	vantrel.sleep(0.3)
	os.exit(3)
elseif mode == "wait" then
	pan()
	forever()
elseif mode == "caught" then
	local ok, err = pcall(function()
		pan()
		forever()
	end)
	ptz.stop(1)
	print("STOPPED BY THE SCRIPT: " .. tostring(ok) .. ", " .. tostring(err))
elseif mode == "stubborn" then
	pan()
	while true do
		pcall(vantrel.sleep, 1)
	end
elseif mode == "read" then
	local silent = io.popen("exec sleep 30 2>/dev/null")
	pan()
	silent:read("a")
elseif mode == "execute" then
	pan()
	os.execute("exec sleep 30 >/dev/null 2>&1")
elseif mode == "find" then
	pan()
	string.find(string.rep("a", 60), string.rep("a*", 30) .. "b")
else
	error("unknown mode " .. tostring(mode))
end
