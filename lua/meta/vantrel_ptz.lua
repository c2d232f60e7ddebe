-- vantrel_ptz.lua - editor annotations (Lua language server) for the "vantrel.ptz" library
---@meta vantrel.ptz

---Stop, relative and absolute moves, zoom limits, waiting for arrival or rest, a guard that
---stops the view however a script ends, checked queries, and predictions from a head profile
---on top of `moveType` and the six vantrel functions, presets and tours, move status, and
---aiming at a detection's box. Pan and tilt are fractions of 180 degrees, as `getPosition`
---gives them, or degrees with `setup{ unit = "degrees" }`; speeds are fractions (1.0 = 100 percent), always kept
---within `getMaxSpeed`. A failure of the camera gives `nil, message`; a wrong argument raises
---an error. Plain Lua 5.1 to 5.4 and LuaJIT.
---@class vantrel.ptz
---@field _VERSION string
---vantrel's version, as `vantrel-host --version` prints it (e.g. `"0.1.0"`).
---@field VERSION string
local ptz = {}

---A pan or tilt range: `{min, max}` in fractions of 180 degrees.
---@alias vantrel.ptz.Range [number, number]

---Waiting tolerance: one number for pan, tilt and zoom, or one per axis (an axis left out
---keeps the setup's tolerance). Pan and tilt in fractions of 180 degrees, zoom as a factor.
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
---@field tolerance? vantrel.ptz.Tolerance Default tolerance of `waitSettled` and `waitArrived` (default 0.002, about 0.36 degrees).
---@field stableMs? number Default stable time of `waitSettled` (default 300).
---@field timeoutMs? number Default timeout of `waitSettled` and `waitArrived` (default 10000).
---@field limitInterval? number Seconds a view area's limits are kept for moves (default 30; 0: asked for every move).
---@field unit? "fraction"|"degrees" Unit of every pan and tilt the library takes and gives, this setup's ranges and tolerance included (default "fraction": of 180 degrees).
---@field clamp? boolean Targets outside the range go to its end instead of being refused with nil, message (default false).

---@class vantrel.ptz.MoveOptions
---@field upscale? boolean Overrides the setup's `upscale` for this call.
---@field clamp? boolean Overrides the setup's `clamp` for this call.

---@class vantrel.ptz.ContinuousOptions
---@field duration? number Seconds after which the library sends the stop, at its first call or sleep from then.

---@class vantrel.ptz.SteerOptions
---@field upscale? boolean Overrides the setup's `upscale` for this call.
---@field duration? number As for `continuous`.

---@class vantrel.ptz.ZoomOptions
---@field upscale? boolean Overrides the setup's `upscale` for this call.
---@field clamp? boolean A factor outside the zoom limits goes to the nearest limit instead of being refused.

---@class vantrel.ptz.ArrivedOptions
---@field tolerance? vantrel.ptz.Tolerance How near each axis must come (default: the setup's); the zoom's is never below `zoomTolerance` of the target.
---@field timeoutMs? number How long to wait (default: the setup's `timeoutMs`).

---Replaces the whole configuration; fields left out take their defaults. A field it does not
---know raises an error naming it.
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

---Moves pan and tilt by `dpan`, `dtilt` from where the view is going (the target of a move to a
---position still under way, else where `getPosition` reads it), as one `ABS` move; the zoom is
---held. A target outside the configured range gives nil, message unless `opts.clamp`. Gives the
---pan and tilt sent. A speed of 0 or below (one the camera would get as 0) gives nil, message.
---@param view integer
---@param dpan number
---@param dtilt number
---@param speed? number
---@param opts? {clamp?: boolean}
---@return number|nil pan
---@return number|string tilt or message
function ptz.moveBy(view, dpan, dtilt, speed, opts) end

---Moves pan and tilt to an absolute position within the configured range (outside it: nil,
---message, unless `opts.clamp`), and the zoom to
---`zoom` (held to the zoom limits as `zoomTo` does) or, without one, holds the zoom. One `ABS` move.
---Gives the pan and tilt sent, and the zoom factor sent when one was given: what to pass to
---`waitArrived`. A speed of 0 or below gives nil, message: such a move never arrives.
---@param view integer
---@param pan number
---@param tilt number
---@param speed? number
---@param zoom? number
---@param opts? vantrel.ptz.MoveOptions
---@return number|nil pan
---@return number|string tilt or message
---@return number? zoom
function ptz.moveTo(view, pan, tilt, speed, zoom, opts) end

---Zooms to `factor` within [1, `getMaxZoomFactorWithUpscaling`] (or
---`getMaxZoomFactorWithoutUpscaling` with `upscale = false`); pan and tilt are held. A factor
---outside gives nil, message unless `opts.clamp` (within a read-back's tolerance of a limit
---it is the limit). Gives the zoom factor sent. A speed of 0 or below gives nil, message.
---@param view integer
---@param factor number
---@param speed? number
---@param opts? vantrel.ptz.ZoomOptions
---@return number|nil zoom
---@return string? message
function ptz.zoomTo(view, factor, speed, opts) end

---A continuous move: pan, tilt and zoom rates as fractions of each axis' top rate, clamped to
---[-1, 1] (negative pan: left). Runs until the next move, or with `opts.duration` until the
---library's first call or sleep after that many seconds, which sends the stop. Gives true, or
---nil, message (no maximum speed, or one of 0 or below); with a profile, true and a warning
---when an axis is asked to move below the head's minimum speed (it would not move).
---@param view integer
---@param vpan number
---@param vtilt number
---@param vzoom? number default 0
---@param speed? number
---@param opts? vantrel.ptz.ContinuousOptions
---@return true|nil ok
---@return string? message or warning
function ptz.continuous(view, vpan, vtilt, vzoom, speed, opts) end

---Continuous pan and tilt (clamped to [-1, 1]) with an absolute zoom factor clamped to the
---zoom limits (never refused), in one move; without a zoom factor the zoom is held. Gives the zoom sent, or true.
---With a zoom factor, a speed of 0 or below gives nil, message.
---@param view integer
---@param vpan number
---@param vtilt number
---@param zoom? number
---@param speed? number
---@param opts? vantrel.ptz.SteerOptions
---@return number|true|nil zoom
---@return string? message or warning (as `continuous`)
function ptz.steer(view, vpan, vtilt, zoom, speed, opts) end

---Polls `getPosition` until pan, tilt and zoom stay within `tolerance` of one reading for
---`stableMs` milliseconds; gives up after `timeoutMs`. Gives true and the settled position, or
---nil and a reason. It sees rest, not arrival: a move at speed 0 or a very slow one reads as
---settled where it started. To know a move got there, use `waitArrived`.
---@param view integer
---@param tolerance? vantrel.ptz.Tolerance
---@param stableMs? number
---@param timeoutMs? number
---@return true|nil ok
---@return number|string pan or reason
---@return number? tilt
---@return number? zoom
function ptz.waitSettled(view, tolerance, stableMs, timeoutMs) end

---Polls `getPosition` until each axis given is within tolerance of its target (an axis given as
---nil is not looked at) or `timeoutMs` has passed. Gives true and the position read, or nil and
---a reason: no position, or the timeout with what was left of the way
---(`view area 1 did not arrive within 10000 ms (left: pan +0.1000 (+18.00 degrees))`).
---
---```lua
---assert(ptz.waitArrived(1, assert(ptz.moveTo(1, 0.25, -0.1, 0.2, 2.0))))
---```
---@param view integer
---@param pan? number
---@param tilt? number
---@param zoom? number
---@param opts? vantrel.ptz.ArrivedOptions
---@return true|nil ok
---@return number|string pan or reason
---@return number? tilt
---@return number? zoom
function ptz.waitArrived(view, pan, tilt, zoom, opts) end

---A head profile as `useProfile` gives it: every key of the file (the rates and the head
---dynamics of a camera description's `[view N]` section), its default where the file has
---none. Pan and tilt in fractions of 180 degrees, zoom in spaced zoom (0 wide, 1 at the
---zoom limit); slack in degrees; speeds in percent.
---@class vantrel.ptz.Profile
---@field pan_rate number Top pan rate per second (default 0.5).
---@field tilt_rate number
---@field zoom_rate number
---@field pan_accel number Per second squared (default `math.huge`: unlimited).
---@field pan_decel number
---@field tilt_accel number
---@field tilt_decel number
---@field zoom_accel number
---@field zoom_decel number
---@field pan_min_speed number Percent of the command range below which the axis rests (default 0).
---@field tilt_min_speed number
---@field zoom_min_speed number
---@field pan_speed_curve [number, number][] `{percent, fraction}` points (default none: proportional).
---@field tilt_speed_curve [number, number][]
---@field zoom_speed_curve [number, number][]
---@field pan_backlash number Degrees of slack on a reversal (default 0).
---@field tilt_backlash number
---@field command_latency number Seconds from a move to its start (default 0).
---@field report_delay number Seconds the published position lags the head (default 0).
---@field rate_follows_zoom boolean Pan and tilt rates divided by the zoom factor (default false).
---@field pan_range? [number, number] Measured pan limits, in the setup's unit (only when measured).
---@field tilt_range? [number, number] Measured tilt limits.
---@field fov? [number, number] Measured field of view at zoom 1, horizontal and vertical degrees.

---@class vantrel.ptz.ProfileOptions
---@field publishInterval? number How old a position read may be, seconds (default 0.025).

---Takes a head profile for the view area (the file `characterize.lua` writes and the
---simulator loads) and starts a model of its head at the position read now, at rest. From
---then on every move the library sends for the view goes to the model, and every position
---it reads anchors it. Gives the profile, or nil and a message (`file:line: what` for a bad
---file, as the simulator says it). Without a file, the view's profile is dropped.
---@param view integer
---@param file? string
---@param opts? vantrel.ptz.ProfileOptions
---@return vantrel.ptz.Profile|true|nil profile
---@return string? err
function ptz.useProfile(view, file, opts) end

---Where the view area will be `seconds` (>= 0) after the position read at the call's start,
---from that reading and the moves the library sent, by its profile: where the head really is
---then, report delay and all. While the side of an axis' slack is not known yet (until the
---drive has gone its whole slack one way), a fourth value gives, for those axes, where the
---head will be with its slack on one side or the other. Raises an error for a view area
---without a profile.
---@param view integer
---@param seconds number
---@return number|nil pan or nil
---@return number|string tilt or reason
---@return number? zoom
---@return {pan?: number[], tilt?: number[]}? bounds {lo, hi} per axis whose slack's side is unknown
function ptz.predict(view, seconds) end

---What `status` gives.
---@class vantrel.ptz.Status
---@field pan number Read now.
---@field tilt number
---@field zoom number
---@field moving boolean A move under way, a continuous move in force, or two readings a poll interval apart that differ; with a profile, the model moves.
---@field target? {pan?: number, tilt?: number, zoom?: number} Axes of a move to a position still under way.
---@field continuous boolean A continuous move the library sent is in force.
---@field stopIn? number Seconds left of a continuous move's duration.
---@field stopsAt? {pan: number, tilt: number, zoom: number} With a profile: where the head comes to rest.
---@field stopsIn? number With a profile: seconds from now until it rests (0 at rest; nil beyond two minutes).
---@field stopsBetween? {pan?: number[], tilt?: number[]} With a profile, while an axis' slack lies on a side not known yet: {lo, hi}, where it rests with the slack on one side or the other.

---Whether the view area moves and where it is going; nil, message when the position cannot be read.
---@param view integer
---@return vantrel.ptz.Status|nil status
---@return string? message
function ptz.status(view) end

---@class vantrel.ptz.Preset
---@field pan number
---@field tilt number
---@field zoom? number Zoom factor; none: held.
---@field speed? number Speed to go there at.

---@class vantrel.ptz.TourStop
---@field preset string
---@field dwell number Seconds to stay.
---@field speed? number Speed to go there at, over the preset's.

---@class vantrel.ptz.Presets
---@field presets table<string, vantrel.ptz.Preset>
---@field tours table<string, {stops: vantrel.ptz.TourStop[], rounds: integer}>

---Reads a view area's presets and tours from a file a person can edit (`[preset NAME]` with pan,
---tilt, zoom, speed; `[tour NAME]` with `stops = PRESET DWELL [SPEED], ...` and rounds; `unit =
---degrees` or `fraction` before them, degrees by default). They replace the view's own.
---@param view integer
---@param file string
---@return vantrel.ptz.Presets|nil presets
---@return string? message `file:line: what`
function ptz.loadPresets(view, file) end

---Writes the view area's presets and tours, in the setup's unit, beside the file and then under its name.
---@param view integer
---@param file string
---@return true|nil ok
---@return string? message
function ptz.savePresets(view, file) end

---The view area's presets and tours.
---@param view integer
---@return vantrel.ptz.Presets
function ptz.presets(view) end

---Keeps a preset: at pan and tilt (setup's unit) and zoom, or without them where the view points now.
---@param view integer
---@param name string
---@param pan? number
---@param tilt? number
---@param zoom? number
---@param speed? number
---@return vantrel.ptz.Preset|nil preset
---@return string? message
function ptz.setPreset(view, name, pan, tilt, zoom, speed) end

---Keeps a tour of presets.
---@param view integer
---@param name string
---@param stops vantrel.ptz.TourStop[]
---@param rounds? integer default 1; 0: until stopped
---@return true
function ptz.setTour(view, name, stops, rounds) end

---@class vantrel.ptz.GoOptions
---@field speed? number Over the preset's and the setup's.
---@field wait? boolean Until it is there (`waitArrived`).
---@field timeoutMs? number
---@field clamp? boolean
---@field upscale? boolean

---Sends the view area to a preset, as `moveTo` does.
---@param view integer
---@param name string
---@param opts? vantrel.ptz.GoOptions
---@return number|nil pan
---@return number|string tilt or message
---@return number? zoom
function ptz.goPreset(view, name, opts) end

---Sends the view area to its preset "home".
---@param view integer
---@param opts? vantrel.ptz.GoOptions
---@return number|nil pan
---@return number|string tilt or message
---@return number? zoom
function ptz.goHome(view, opts) end

---@class vantrel.ptz.TourOptions
---@field rounds? integer Over the tour's; 0: until stopped.
---@field timeoutMs? number For each arrival.
---@field onStop? fun(info: {round: integer, preset: string, event: "go"|"arrived", pan?: number, tilt?: number, zoom?: number, seconds?: number})
---@field clamp? boolean
---@field upscale? boolean

---Goes round a tour: each stop's preset, until it is there, then its dwell. However it ends, the
---view is stopped. Gives true and the rounds done, or nil and a message.
---@param view integer
---@param name string
---@param opts? vantrel.ptz.TourOptions
---@return true|nil ok
---@return integer|string rounds or message
function ptz.tour(view, name, opts) end

---@class vantrel.ptz.BoxOptions
---@field fill? number Part of the picture the box should fill across its tighter side (default 0.5).
---@field at? [number, number, number] Pan, tilt, zoom where the picture was taken (default: read now).
---@field fov? [number, number] Field of view at zoom 1, degrees (default: the view's profile's).
---@field speed? number
---@field upscale? boolean
---@field clamp? boolean

---Turns to the centre of a box in the picture (a detection: x, y, w, h in the window's
---coordinates) and zooms so that it fills `opts.fill` of the picture. Gives what `moveTo` gives.
---@param view integer
---@param box {x: number, y: number, w: number, h: number}
---@param opts? vantrel.ptz.BoxOptions
---@return number|nil pan
---@return number|string tilt or message
---@return number? zoom
function ptz.zoomToBox(view, box, opts) end

---Runs `fn(...)` and stops the view area (each of a list of them) when it ends: by returning,
---by an error or interrupted by Ctrl-C. Gives what `fn` gives; an error goes on, as it was
---raised, once the views are stopped.
---
---```lua
---ptz.guard(1, function()
---	assert(ptz.continuous(1, 0.2, 0))
---	ptz.sleep(10)
---end)
---```
---@generic R
---@param views integer|integer[]
---@param fn fun(...): R
---@param ... any arguments of `fn`
---@return R ...
function ptz.guard(views, fn, ...) end

---How far a zoom factor read back may lie from the factor moved to: the camera publishes the
---zoom in steps and the module rounds it (a zoom to 3.0 reads 2.9996). Compare factors read
---back with `z >= target - tolerance`, never `z >= target`.
---@param factor number
---@return number tolerance
function ptz.zoomTolerance(factor) end

---Where the view area points: pan, tilt (fractions of 180 degrees) and the zoom factor.
---@param view integer
---@return number|nil pan
---@return number|string tilt or message
---@return number? zoom
function ptz.position(view) end

---The zoom factors `zoomTo` allows: 1 and the upper limit, and the tolerance to compare zoom
---factors read back with the limit: the limit is reached when `z >= high - tolerance`.
---@param view integer
---@param opts? vantrel.ptz.ZoomOptions
---@return number|nil low
---@return number|string high or message
---@return number? tolerance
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

---`getMaxZoomFactorWithUpscaling` with its failure value turned into nil, message; on success
---also the tolerance to compare zoom factors read back with it (`zoomTolerance`).
---@param view integer
---@return number|nil factor
---@return number|string tolerance or message
function ptz.getMaxZoomFactorWithUpscaling(view) end

---`getMaxZoomFactorWithoutUpscaling` with its failure value turned into nil, message; on
---success also the tolerance to compare zoom factors read back with it (`zoomTolerance`).
---@param view integer
---@return number|nil factor
---@return number|string tolerance or message
function ptz.getMaxZoomFactorWithoutUpscaling(view) end

---Sleeps with the configured (or the host's) sleep function.
---@param seconds number
function ptz.sleep(seconds) end

---Seconds from the configured (or the host's) monotonic clock.
---@return number
function ptz.now() end


---Settings of a tracker (vantrel.track), each optional.
---@class vantrel.track.Settings
---@field models? number[] Process noises of the filters run side by side, (fractions/s^2)^2 per Hz.
---@field gate? number Squared Mahalanobis distance beyond which a detection is refused (13.8).
---@field horizon? number Seconds ahead the estimate is used; the filters are judged by it (0.3).
---@field confirm_speed? number Fastest a new object may move between its first two sightings.
---@field speed_sd? number Speed uncertainty of a new track, fractions of 180 per second.
---@field same_track? number Gates within which the number held is still taken (8).
---@field same_reach? number Distance from the course within which the number held is taken (0.1).
---@field renumber_after? number Seconds after the last sighting in which a new number is taken only very near the course (0.5).
---@field noise_start? number Detection noise at first, a fraction of half the window (0.03).
---@field noise_min? number Least detection noise learnt.
---@field noise_max? number Largest detection noise learnt.

---A detection placed in the scene for `Tracker:offer`.
---@class vantrel.track.Detection
---@field pan number Where it puts the object, fractions of 180 degrees.
---@field tilt number
---@field sp number Half the window's width at the picture's zoom (the scale of its noise).
---@field st number Half the window's height at the picture's zoom.
---@field track integer The analytics' track number.

---One object's constant-velocity filter in scene angles, with gating and identity.
---@class vantrel.track.Tracker
local Tracker = {}

---Offers one picture's detections, taken at time t; gives the one taken, or nil. Without an
---object held, pick(d) ranks the confirmed candidates (the smallest wins, nil refuses one).
---@param t number
---@param detections vantrel.track.Detection[]
---@param pick? fun(d: vantrel.track.Detection): number|nil
---@return vantrel.track.Detection|nil
function Tracker:offer(t, detections, pick) end

---Where the object is at time t: pan, tilt, their speeds and standard deviations.
---@param t number
---@return number|nil pan
---@return number tilt
---@return number pan_speed
---@return number tilt_speed
---@return number pan_sd
---@return number tilt_sd
function Tracker:predict(t) end

---@return boolean
function Tracker:holding() end
---The time of the last picture that showed the object.
---@return number|nil
function Tracker:last_seen() end
---@param seconds number
function Tracker:set_horizon(seconds) end
---The detections' noise learnt, a fraction of half the window.
---@return number
function Tracker:noise() end
---@return number|nil
function Tracker:process_noise() end
---Lets the object go.
function Tracker:drop() end

---A tracking filter for one object (vantrel.track).
---@param opts? vantrel.track.Settings
---@return vantrel.track.Tracker
function ptz.tracker(opts) end

---A pan difference the short way round, in [-1, 1).
---@param d number
---@return number
function ptz.wrap(d) end

return ptz
