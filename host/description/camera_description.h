// camera_description.h - the camera description file shared by the workstation host and the
// simulator
//
// One text file says what the simulated camera is: its view areas (image
// limits, stream size, speed limit, pan/tilt/zoom limits and rates, start
// position) and any further camera parameters. The workstation host sets the
// platform stand-ins from it (host/platform/camera_standins.h); the camera
// simulator serves and moves by it, so both agree on every limit. The parser
// depends on nothing else. The format is described in doc/camsim.md.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "scene_description.h"

namespace vantrel::description {

// --- Head dynamics and coordinator faults of a view area -----------------------------------
// All optional: the defaults are an ideal head (full rate at once, stops dead, no delays, no
// slack) and a coordinator that answers at once and executes every move.

constexpr double UNLIMITED = std::numeric_limits<double>::infinity();

// One point of a speed curve: at `percent` of the command range the axis runs at `fraction`
// of its rate.
struct SpeedPoint {
	double percent;
	double fraction;
};

struct AxisDynamics {
	double accel = UNLIMITED; // units per second squared
	double decel = UNLIMITED;
	double min_speed = 0.0;        // percent of the command range; below it no motion
	std::vector<SpeedPoint> curve; // empty: the rate is proportional to the command
	double backlash_deg = 0.0;     // pan and tilt only: slack taken up on a reversal
};

struct HeadDynamics {
	AxisDynamics pan, tilt, zoom;
	double command_latency = 0.0;   // seconds from a Move's arrival to its execution
	double report_delay = 0.0;      // seconds the published position lags the true one
	bool rate_follows_zoom = false; // pan and tilt rates divided by the zoom factor
};

struct CoordinatorFaults {
	double move_reply_delay = 0.0; // seconds before a Move is answered
	double size_reply_delay = 0.0; // seconds before a GetWidthHeight is answered
	double drop_moves = 0.0;       // share of Moves answered but not executed, 0 to 1
	uint32_t fault_seed = 0;       // seed of the draws that pick the dropped Moves
	double stuck_from = -1.0;      // seconds after the start; negative: never stuck
	double stuck_for = 0.0;        // seconds the head stays stuck
};

// --- The description ------------------------------------------------------------------------

struct ViewDescription {
	int32_t view;
	int32_t max_width, max_height;       // get_max_resolution
	int32_t min_width, min_height;       // get_minimum_resolution_aspect (aspect=0, reserved=0)
	int32_t stream_width, stream_height; // GetWidthHeight answer
	int32_t max_speed_percent;           // PTZ.Various.V<n>.MaxProportionalSpeed
	double pan_min, pan_max, tilt_min, tilt_max; // fractions of 180 degrees
	double pan_rate, tilt_rate;    // max rate, fractions of 180 degrees per second
	double zoom_rate;              // max rate, spaced zoom per second
	double pan, tilt, zoom_factor; // initial position
	HeadDynamics dynamics;
	CoordinatorFaults faults;
	double fov_h_deg, fov_v_deg;   // field of view at zoom factor 1
};

struct CameraDescription {
	std::string source; // file it came from
	std::vector<ViewDescription> views;
	std::map<std::string, std::string> params; // extra/overriding camera parameters
	SceneDescription scene;                    // what the simulator shows and detects
	const ViewDescription *find(int32_t view) const;
};

// Reads the file at path into out. On failure gives false and an error of
// the form "file:line: what is wrong" (or "file: what is wrong" for faults of
// the file as a whole); out is then left unchanged.
bool load(const std::string &path, CameraDescription *out, std::string *error);

// Parses description text as if read from a file named source; the same
// rules and messages as load().
bool parse(const std::string &text, const std::string &source, CameraDescription *out,
	   std::string *error);

// The parameter name the module reads for a view area's highest proportional
// speed, e.g. "PTZ.Various.V1.MaxProportionalSpeed".
std::string max_speed_param(int32_t view);

// The zoom limit of a view area, max_width / min_width; 1.0 when no minimum
// width is known (0), as the camera then allows no zoom.
double zoom_limit(const ViewDescription &view);

} // namespace vantrel::description
