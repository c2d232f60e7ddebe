-- driver.lua - moves and reads view areas through the module on command, one line at a time
--
--   vantrel-host [host options] driver.lua
--
-- Reads commands on standard input and answers each with one line:
--   move VIEW PAN PANTYPE TILT TILTTYPE ZOOM ZOOMTYPE SPEED  ->  moved T
--       (T: vantrel.now() just before the move was sent)
--   position VIEW  ->  position PAN TILT ZOOM  (or "position none")
--   quit
-- so that a test in another program can make a script's calls when it wants them.

io.stdout:setvbuf("line")

for line in io.lines() do
	local w = {}
	for word in line:gmatch("%S+") do
		w[#w + 1] = word
	end
	if w[1] == "move" and #w == 9 then
		local t = vantrel.now()
		move(tonumber(w[2]), tonumber(w[3]), moveType[w[4]], tonumber(w[5]), moveType[w[6]],
			tonumber(w[7]), moveType[w[8]], tonumber(w[9]))
		print(string.format("moved %.6f", t))
	elseif w[1] == "position" and #w == 2 then
		local p = getPosition(tonumber(w[2]))
		if p[1] then
			print(string.format("position %.9g %.9g %.9g", p[1], p[2], p[3]))
		else
			print("position none")
		end
	elseif w[1] == "quit" then
		break
	else
		print("error: not a command: " .. line)
	end
end
