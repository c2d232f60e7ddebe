// scene_description.h - what the simulated camera sees: a backdrop, moving objects, detection
// realism
//
// Read from the [scene] and [object NAME] sections of the camera description
// (doc/camsim.md). Pan and tilt are fractions of 180 degrees, as everywhere in
// the description; sizes and fields of view are degrees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::description {

// One term of a sum of sines: amplitude x sin(2 pi t / period + phase).
struct SineTerm {
	double amplitude;
	double period_s;
	double phase_deg;
};

// offset + the sum of the terms, as a function of the simulator's clock.
struct SineSum {
	double offset = 0.0;
	std::vector<SineTerm> terms;
};

struct Waypoint {
	double time_s;
	double pan, tilt;
};

struct Colour {
	uint8_t red, green, blue;
};

// A span of the simulator's clock, seconds.
struct TimeSpan {
	double from_s, to_s;
};

struct ObjectDescription {
	std::string name;
	int line = 0;                             // of its section header
	std::string kind = "object";              // its class, as the analytics names it
	double width_deg = 4.0, height_deg = 4.0; // the box it fills
	Colour colour { 224, 48, 32 };
	bool round = false; // drawn as the ellipse in its box, not the whole box
	// Either a looping list of timed waypoints (linear between them) or a
	// sum of sines per axis; with neither it stands at pan 0, tilt 0.
	std::vector<Waypoint> waypoints;
	SineSum pan, tilt;
	bool sines = false; // pan or tilt was given
	// When it is in the scene (from <= t < to); empty: always.
	std::vector<TimeSpan> present;
};

// A box of the scene in front of the objects: an object whose centre is
// behind it is neither drawn nor detected. Pan and tilt spans in fractions
// of 180 degrees.
struct OccluderDescription {
	std::string name;
	int line = 0;
	double pan_min = 0.0, pan_max = 0.0, tilt_min = 0.0, tilt_max = 0.0;
	Colour colour { 110, 110, 110 };
	bool pan_given = false, tilt_given = false;
};

struct SceneDescription {
	// A PNG to show behind the objects (the path resolved against the
	// description's folder), covering the given span; empty: a drawn one.
	std::string backdrop;
	int backdrop_line = 0;
	double backdrop_pan_min = -1.0, backdrop_pan_max = 1.0;
	double backdrop_tilt_min = -0.5, backdrop_tilt_max = 0.5;

	double detection_rate_hz = 10.0;
	double detection_latency_s = 0.0;
	double detection_noise = 0.0; // standard deviation, a fraction of the window
	double detection_miss = 0.0;  // probability that an object in view is not reported
	double detection_false = 0.0; // probability that a picture holds a false detection
	// How long an object may go unseen and keep its track number.
	double track_memory_s = 1.0;
	uint32_t seed = 1;

	std::vector<ObjectDescription> objects;
	std::vector<OccluderDescription> occluders;
};

// The keys of [scene], [object NAME] and a view's "fov". Each takes the value
// (comments already removed) and gives false with what is wrong, for the
// parser to put after "file:line: ".
bool scene_key(const std::string &key, const std::string &value, const std::string &folder,
	       SceneDescription *scene, std::string *what);
bool object_key(const std::string &key, const std::string &value, ObjectDescription *object,
		std::string *what);
bool occluder_key(const std::string &key, const std::string &value,
		  OccluderDescription *occluder, std::string *what);
bool fov_value(const std::string &value, double *horizontal_deg, double *vertical_deg,
	       std::string *what);

// The object is in the scene at this time (its "present" spans).
bool present_at(const ObjectDescription &object, double time_s);

// "NAME" of an [object NAME] header: letters, digits, '_', '-' and '.'.
bool object_name_ok(const std::string &name);

// In [scene] and [object] sections a '#' after a blank starts a comment, so
// that a colour "#e03020" and a file name with '#' stay whole.
std::string without_comment(const std::string &value);

} // namespace vantrel::description
