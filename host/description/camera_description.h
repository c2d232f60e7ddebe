// camera_description.h - the camera description file shared by the workstation host and the
// simulator
//
// One text file says what the simulated camera is: its view areas (image
// limits, stream size, speed limit, pan/tilt/zoom limits and rates, start
// position) and any further camera parameters. The workstation host loads it
// into the platform stand-ins; the camera simulator serves and moves by it,
// so both agree on every limit. The format is described in doc/camsim.md.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantrel::description {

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
};

struct CameraDescription {
	std::string source; // file it came from
	std::vector<ViewDescription> views;
	std::map<std::string, std::string> params; // extra/overriding camera parameters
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

void apply_to_standins(const CameraDescription &camera); // resolution + parameter stand-ins

} // namespace vantrel::description
