-- vantrel.lua - editor annotations (Lua language server) for moveType, the six PTZ functions and
-- the vantrel-host table
---@meta

---How a value of `move` is meant: an absolute position or a continuous move.
---@enum moveType
moveType = {
	---Absolute: pan and tilt are positions, zoom is a zoom factor.
	ABS = 1,
	---Continuous: the values are sent as they are, for the camera to keep moving by.
	CONT = 3,
}

---Steers a view area. Pan and tilt are fractions of 180 degrees (0.5 = 90 degrees); with
---`moveType.ABS` the zoom is a zoom factor from 1.0 (the full image) up to
---`getMaxZoomFactorWithUpscaling(view)`, with `moveType.CONT` it is sent as given. Speed is a
---fraction: 1.0 = 100 percent. Values are rounded to steps of 1/65536.
---
---Gives nothing back. A move that cannot be made (no bus, no coordinator, an absolute zoom
---below 1.0, a value that is not a number) is not sent; the reason goes to the system log,
---which `vantrel-host` also writes to standard error. A move the coordinator refuses (an
---unknown view area, say) is not reported at all.
---
---```lua
---move(1, 0.25, moveType.ABS, -0.1, moveType.ABS, 2.0, moveType.ABS, 0.5)
---move(1, 0.1, moveType.CONT, 0, moveType.CONT, 0, moveType.CONT, 1.0)
---```
---@param view integer View area number.
---@param pan number Pan, a fraction of 180 degrees.
---@param panType moveType
---@param tilt number Tilt, a fraction of 180 degrees.
---@param tiltType moveType
---@param zoom number Zoom factor for `moveType.ABS`; sent as given otherwise.
---@param zoomType moveType
---@param speed number Speed, a fraction (1.0 = 100 percent).
function move(view, pan, panType, tilt, tiltType, zoom, zoomType, speed) end

---Where a view area points: `{pan, tilt, zoomFactor}`, pan and tilt as fractions of 180
---degrees, the zoom factor from 1.0 up to the view area's limit. The zoom is read back in
---steps: after a zoom to 3.0 it reads 2.9996, and the limit 6.0 reads 5.9998. Compare zoom
---factors within a tolerance (`ptz.zoomTolerance`), never for equality.
---
---Failure: an empty table `{}`. Only a position that is not published whole is logged; a
---zoom position out of range or no zoom limit known give `{}` with no log message.
---
---```lua
---local p = getPosition(1)
---if #p == 3 then print(p[1] * 180, p[2] * 180, p[3]) end
---```
---@param view integer View area number.
---@return number[] position `{pan, tilt, zoomFactor}`, or `{}` on failure.
function getPosition(view) end

---The highest proportional speed allowed for a view area, as a fraction (1.0 = 100 percent),
---from the camera parameter `PTZ.Various.V<view>.MaxProportionalSpeed`. The parameter is read
---as far as it is a whole number: `77abc` gives 0.77 (0.7700042724609375), `xyz` gives 0.0.
---
---Failure: -1.0 (the parameter cannot be read).
---
---```lua
---local speed = math.min(0.8, getMaxSpeed(1))
---```
---@param view integer View area number.
---@return number speed A fraction, or -1.0 on failure.
function getMaxSpeed(view) end

---The largest zoom factor that keeps every pixel of the stream from the camera's image:
---the full image width over the width of the stream the view area delivers now.
---
---Failure: -1.0 (no stream width: the streamer cannot be asked or answers none, or a
---width of 0).
---
---```lua
---local sharp = getMaxZoomFactorWithoutUpscaling(1) -- e.g. 3.0 for 1920 over 640
---```
---@param view integer View area number.
---@return number factor A zoom factor, or -1.0 on failure.
function getMaxZoomFactorWithoutUpscaling(view) end

---The largest zoom factor the view area allows at all: the full image width over the
---smallest window width.
---
---Failure: -1.0 (no smallest width known), with no log message.
---
---```lua
---local limit = getMaxZoomFactorWithUpscaling(1) -- e.g. 6.0 for 1920 over 320
---```
---@param view integer View area number.
---@return number factor A zoom factor, or -1.0 on failure.
function getMaxZoomFactorWithUpscaling(view) end

---The width in pixels of the stream the view area delivers now, as a number.
---
---Failure: -1.0 (the streamer cannot be asked, fails, or answers a size of 0 by 0).
---
---```lua
---print(getViewAreaWidth(1)) -- e.g. 640.0
---```
---@param view integer View area number.
---@return number width Pixels, or -1.0 on failure.
function getViewAreaWidth(view) end

---What `vantrel-host` offers besides the module: waiting, a clock, the PTZ library, and the
---workstation's stand-in for the camera's object analytics.
vantrel = {}

---The "vantrel.ptz" library (`require "vantrel.ptz"`), loaded when first used.
---@type vantrel.ptz
vantrel.ptz = nil

---Waits for the given number of seconds while the host keeps its D-Bus work going. Ctrl-C
---ends the wait (and the running chunk).
---
---```lua
---move(1, 0.1, moveType.CONT, 0, moveType.CONT, 0, moveType.CONT, 1.0)
---vantrel.sleep(0.5)
---move(1, 0, moveType.CONT, 0, moveType.CONT, 0, moveType.CONT, 1.0)
---```
---@param seconds number Zero or more; fractions of a second are honoured.
function vantrel.sleep(seconds) end

---Seconds of a monotonic clock, with sub-millisecond resolution: for measuring intervals,
---not the time of day.
---
---```lua
---local t0 = vantrel.now()
---getPosition(1)
---print(("%.3f ms"):format((vantrel.now() - t0) * 1000))
---```
---@return number seconds
function vantrel.now() end

---One object that the camera's analytics found in a picture of a view area. The box is in the
---window's coordinates: x from -1 (left edge) to 1 (right edge), y from -1 (bottom) to 1 (top),
---0 at the centre; w and h are its size in the same units (2 is the whole window).
---@class vantrel.Detection
---@field track integer The analytics' track number: the same object keeps it from picture to
---picture; it gets a new one after a long miss (the scene's `track_memory`) or after its box
---overlapped another's. Numbers are never given twice.
---@field class string What kind of object it is (`person`, `car`, ...): not which one.
---@field x number Centre, across: -1 left edge, 1 right edge.
---@field y number Centre, up: -1 bottom edge, 1 top edge.
---@field w number Width, 2 = the window's width.
---@field h number Height, 2 = the window's height.
---@field age number Seconds since the picture it was seen in was taken.

---What the camera's object analytics saw in the latest picture of a view area that it has
---finished with: one entry per object whose centre was in the view's window (`{}` when none
---was), and now and then a false one. Detections are as old as `age` says: add the object's
---offset to where the view pointed then, not to where it points now.
---
---On a camera an application gets these from the camera's analytics. This function is the
---workstation's stand-in for them: `vantrel-host` asks the camera simulator
---(`vantrel-camsim`, bus name `org.vantrel.Simulator`). It is not a function of the module.
---
---Failure: `nil` and a message (no simulator on the bus, no bus, no such view area).
---
---```lua
---local found, why = vantrel.detections(1)
---if not found then print(why) return end
---for _, d in ipairs(found) do
---	print(("%s %d at %+.2f %+.2f, %.2f s old"):format(d.class, d.track, d.x, d.y, d.age))
---end
---```
---@param view integer View area number.
---@return vantrel.Detection[]|nil detections
---@return string? message Why there are none, on failure.
function vantrel.detections(view) end
