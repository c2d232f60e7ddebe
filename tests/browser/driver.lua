-- driver.lua - moves and reads view areas through the module on command, one line at a time
--
--   vantrel-host [host options] driver.lua
--
-- Reads commands on standard input and answers each with one line:
--   move VIEW PAN PANTYPE TILT TILTTYPE ZOOM ZOOMTYPE SPEED  ->  moved T
--       (T: vantrel.now() just before the move was sent)
--   position VIEW  ->  position PAN TILT ZOOM  (or "position none")
--   detections VIEW  ->  detections NOW [CLASS#TRACK,X,Y,W,H,AGE]...  (NOW: vantrel.now() of the call)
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
	elseif w[1] == "detections" and #w == 2 then
		local now = vantrel.now()
		local found = assert(vantrel.detections(tonumber(w[2])))
		local out = { string.format("detections %.9f", now) }
		for _, d in ipairs(found) do
			-- Named as the page labels it: class#track.
			out[#out + 1] = string.format("%s#%d,%.17g,%.17g,%.17g,%.17g,%.17g", d.class,
				d.track, d.x, d.y, d.w, d.h, d.age)
		end
		print(table.concat(out, " "))
	elseif w[1] == "quit" then
		break
	else
		print("error: not a command: " .. line)
	end
end
