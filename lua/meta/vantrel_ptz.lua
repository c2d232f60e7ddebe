-- vantrel_ptz.lua - editor annotations (Lua language server) for the "vantrel.ptz" library
---@meta vantrel.ptz

---Stop, relative and absolute moves, zoom limits, settling and checked queries on top of
---`moveType` and the six vantrel functions. Pan and tilt are fractions of 180 degrees, as
---`getPosition` gives them; speeds are fractions (1.0 = 100 percent), always kept within
---`getMaxSpeed`. A failure of the camera gives `nil, message`; a wrong argument raises an error.
---@class vantrel.ptz
---@field _VERSION string
local ptz = {}

---A pan or tilt range: `{min, max}` in fractions of 180 degrees.
---@alias vantrel.ptz.Range [number, number]

---Waiting tolerance: one number for pan, tilt and zoom, or one per axis.
---@alias vantrel.ptz.Tolerance number|{pan?: number, tilt?: number, zoom?: number}

---@class vantrel.ptz.Api
---@field moveType {ABS: moveType, CONT: moveType}
---@field move fun(view: integer, pan: number, panType: moveType, tilt: number, tiltType: moveType, zoom: number, zoomType: moveType, speed: number)
---@field getPosition fun(view: integer): number[]
---@field getMaxSpeed fun(view: integer): number
---@field getMaxZoomFactorWithoutUpscaling fun(view: integer): number
---@field getMaxZoomFactorWithUpscaling fun(view: integer): number
---@field getViewAreaWidth fun(view: integer): number

---@class vantrel.ptz.Setup
---@field api? vantrel.ptz.Api Where the six functions and `moveType` come from (default: the globals, looked up at each call).
---@field sleep? fun(seconds: number) Sleep function (default: `vantrel.sleep` of the host, looked up at each call).
---@field now? fun(): number Monotonic clock in seconds (default: `vantrel.now` of the host).
---@field pan? vantrel.ptz.Range Pan range of every view area (default `{-1, 1}`: -180 to 180 degrees).
---@field tilt? vantrel.ptz.Range Tilt range of every view area (default `{-0.5, 0.5}`: -90 to 90 degrees).
---@field ranges? table<integer, {pan?: vantrel.ptz.Range, tilt?: vantrel.ptz.Range}> Ranges of single view areas.
---@field upscale? boolean Whether zooms may go beyond `getMaxZoomFactorWithoutUpscaling` (default true).
---@field speed? number Speed of moves that give none, before clamping to `getMaxSpeed` (default 1.0).
---@field poll? number Seconds between two position reads while waiting (default 0.05).
---@field tolerance? number Default tolerance of `waitSettled` (default 0.002, about 0.36 degrees).
---@field stableMs? number Default stable time of `waitSettled` (default 300).
---@field timeoutMs? number Default timeout of `waitSettled` (default 10000).

---@class vantrel.ptz.ZoomOptions
---@field upscale? boolean Overrides the setup's `upscale` for this call.

---Replaces the whole configuration; fields left out take their defaults.
---@param opts? vantrel.ptz.Setup
---@return vantrel.ptz
function ptz.setup(opts) end

---Sets the pan and tilt range of one view area (nil for an axis: the default range).
---@param view integer
---@param pan? vantrel.ptz.Range
---@param tilt? vantrel.ptz.Range
function ptz.setRange(view, pan, tilt) end

---The pan and tilt range configured for a view area.
---@param view integer
---@return number panMin
---@return number panMax
---@return number tiltMin
---@return number tiltMax
function ptz.range(view) end

---Stops a continuous move: one `CONT` move with zero pan, tilt, zoom and speed. Asks nothing first.
---@param view integer
---@return true
function ptz.stop(view) end

---Moves pan and tilt by `dpan`, `dtilt` from where `getPosition` says the view points, clamped
---to the configured range, as one `ABS` move; the zoom is held. Gives the pan and tilt sent.
---@param view integer
---@param dpan number
---@param dtilt number
---@param speed? number
---@return number|nil pan
---@return number|string tilt or message
function ptz.moveBy(view, dpan, dtilt, speed) end

---Moves pan and tilt to an absolute position clamped to the configured range, and the zoom to
---`zoom` (clamped as `zoomTo` does) or, without one, holds the zoom. One `ABS` move.
---Gives the pan and tilt sent, and the zoom factor sent when one was given.
---@param view integer
---@param pan number
---@param tilt number
---@param speed? number
---@param zoom? number
---@param opts? vantrel.ptz.ZoomOptions
---@return number|nil pan
---@return number|string tilt or message
---@return number? zoom
function ptz.moveTo(view, pan, tilt, speed, zoom, opts) end

---Zooms to `factor`, clamped to [1, `getMaxZoomFactorWithUpscaling`] (or to
---`getMaxZoomFactorWithoutUpscaling` with `upscale = false`); pan and tilt are held.
---Gives the zoom factor sent.
---@param view integer
---@param factor number
---@param speed? number
---@param opts? vantrel.ptz.ZoomOptions
---@return number|nil zoom
---@return string? message
function ptz.zoomTo(view, factor, speed, opts) end

---A continuous move: pan, tilt and zoom rates as fractions of each axis' top rate, clamped to
---[-1, 1] (negative pan: left). Runs until the next move.
---@param view integer
---@param vpan number
---@param vtilt number
---@param vzoom? number default 0
---@param speed? number
---@return true|nil ok
---@return string? message
function ptz.continuous(view, vpan, vtilt, vzoom, speed) end

---Continuous pan and tilt (clamped to [-1, 1]) with an absolute zoom factor clamped as `zoomTo`
---does, in one move; without a zoom factor the zoom is held. Gives the zoom sent, or true.
---@param view integer
---@param vpan number
---@param vtilt number
---@param zoom? number
---@param speed? number
---@param opts? vantrel.ptz.ZoomOptions
---@return number|true|nil zoom
---@return string? message
function ptz.steer(view, vpan, vtilt, zoom, speed, opts) end

---Polls `getPosition` until pan, tilt and zoom stay within `tolerance` of one reading for
---`stableMs` milliseconds; gives up after `timeoutMs`. Gives true and the settled position, or
---nil and a reason.
---@param view integer
---@param tolerance? vantrel.ptz.Tolerance
---@param stableMs? number
---@param timeoutMs? number
---@return true|nil ok
---@return number|string pan or reason
---@return number? tilt
---@return number? zoom
function ptz.waitSettled(view, tolerance, stableMs, timeoutMs) end

---Where the view area points: pan, tilt (fractions of 180 degrees) and the zoom factor.
---@param view integer
---@return number|nil pan
---@return number|string tilt or message
---@return number? zoom
function ptz.position(view) end

---The zoom factors `zoomTo` allows: 1 and the upper limit.
---@param view integer
---@param opts? vantrel.ptz.ZoomOptions
---@return number|nil low
---@return number|string high or message
function ptz.zoomRange(view, opts) end

---`getViewAreaWidth` with its failure value turned into nil, message.
---@param view integer
---@return number|nil width
---@return string? message
function ptz.getViewAreaWidth(view) end

---`getMaxSpeed` with its failure value turned into nil, message.
---@param view integer
---@return number|nil speed
---@return string? message
function ptz.getMaxSpeed(view) end

---`getMaxZoomFactorWithUpscaling` with its failure value turned into nil, message.
---@param view integer
---@return number|nil factor
---@return string? message
function ptz.getMaxZoomFactorWithUpscaling(view) end

---`getMaxZoomFactorWithoutUpscaling` with its failure value turned into nil, message.
---@param view integer
---@return number|nil factor
---@return string? message
function ptz.getMaxZoomFactorWithoutUpscaling(view) end

---Sleeps with the configured (or the host's) sleep function.
---@param seconds number
function ptz.sleep(seconds) end

---Seconds from the configured (or the host's) monotonic clock.
---@return number
function ptz.now() end

return ptz
