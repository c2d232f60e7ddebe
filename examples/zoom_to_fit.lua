-- zoom_to_fit.lua - turns to an object and zooms until it fills a part of the picture
--
--   vantrel-host examples/zoom_to_fit.lua [VIEW [WIDTH [FILL]]]
--
-- VIEW is the view area (1), WIDTH the object's width in degrees (6), FILL
-- the part of the picture's width it should fill (0.5). The zoom stays within
-- the limit without upscaling, so the picture stays sharp; an object too
-- small to fill that much ends the zoom at the limit. However the script
-- ends, the view is stopped before it does (ptz.guard).
--
-- The detector is modelled: the object stands at a known place, and what a
-- detector would report is its width as a part of the picture's width, from
-- the field of view at the zoom read back.

local ptz = require "vantrel.ptz"

local fmt = string.format
io.stdout:setvbuf("line")

local view, width, fill = tonumber(arg[1] or 1), tonumber(arg[2] or 6), tonumber(arg[3] or 0.5)
if not view or view % 1 ~= 0 or not width or width <= 0 or not fill or fill <= 0 or fill > 1 then
	io.stderr:write("usage: zoom_to_fit.lua [VIEW [WIDTH [FILL]]]\n")
	os.exit(2)
end

local OBJECT_PAN, OBJECT_TILT = 20 / 180, -5 / 180 -- fractions of 180 degrees
local FIELD_OF_VIEW = 63 -- degrees of pan the picture spans at zoom 1
local ZOOM = { upscale = false }
-- A zoom aimed for may lie beyond the limit: then as far as it goes.
local ZOOM_AS_FAR = { upscale = false, clamp = true }

-- The detector: the object's width as a part of the picture's width.
local function seen(zoom)
	return width * zoom / FIELD_OF_VIEW
end

local function done(zoom, why)
	print(fmt("zoom_to_fit.lua: %s: zoom %.2fx, the object fills %.0f%% of the picture", why, zoom,
		seen(zoom) * 100))
end

-- Waits until the view has got where it was sent; gives the zoom read back.
-- The zoom must come as close as the read back resolves (ptz.zoomTolerance),
-- the tolerance the limit is compared with below: with the default
-- tolerance a zoom still on its way could arrive just short of it.
local ARRIVED = { tolerance = { zoom = 0 } }
local function arrive(pan, tilt, zoom)
	local ok, why, _, z = ptz.waitArrived(view, pan, tilt, zoom, ARRIVED)
	if not ok then
		error("zoom_to_fit.lua: " .. why, 0)
	end
	return z
end

local function zoom_to_fit()
	-- zmax comes with the tolerance of a zoom read back: the module reads the
	-- camera's zoom in steps, so a zoom sent to 3x reads 2.9996. Compare the
	-- zoom read back with zmax - ztol, never with zmax itself.
	local _, zmax, ztol = assert(ptz.zoomRange(view, ZOOM))
	local z = arrive(assert(ptz.moveTo(view, OBJECT_PAN, OBJECT_TILT, nil, 1.0, ZOOM)))
	for _ = 1, 10 do
		local part = seen(z)
		if math.abs(part - fill) <= 0.02 * fill then
			return done(z, "fits")
		elseif part < fill and z >= zmax - ztol then
			return done(z, "at the zoom limit")
		elseif part > fill and z <= 1 + ztol then
			return done(z, "as wide as it goes")
		end
		-- The detector's answer scales with the zoom: aim for the fill in one move.
		local sent = assert(ptz.zoomTo(view, z * fill / part, nil, ZOOM_AS_FAR))
		print(fmt("zoom_to_fit.lua: the object fills %.0f%% at %.2fx: zoom to %.2fx", part * 100, z,
			sent))
		z = arrive(nil, nil, sent)
	end
	error(fmt("zoom_to_fit.lua: no fit after 10 moves (zoom %.4f)", z), 0)
end

ptz.guard(view, zoom_to_fit)
