// scene_model.h - the simulated scene as pure arithmetic: object paths, view windows, projections,
// detections
//
// Nothing here knows the bus, the clock or HTTP: time is given in seconds of
// the simulator's clock, head poses are given, so the renderer, the truth
// file, the detections and the tests all compute from the same functions.
// Pan and tilt are fractions of 180 degrees (as the module and the camera
// description use them); windows are in degrees.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "camera_description.h"
#include "json_writer.h"

namespace vantrel::scene {

struct HeadPose {
	double pan, tilt; // fractions of 180 degrees
	double zoom;      // zoom factor, 1 = the field of view of the description
};

struct ObjectPose {
	double pan, tilt; // fractions of 180 degrees
};

// The part of the scene a view area shows: centred on the head's pan and
// tilt, (fov / zoom) degrees across.
struct Window {
	double centre_pan_deg, centre_tilt_deg;
	double width_deg, height_deg;
};

// A box in a window's coordinates: x from -1 (left edge) to 1 (right edge),
// y from -1 (bottom) to 1 (top), 0 at the centre; w and h are its size in the
// same units (2 is the whole window).
struct Box {
	double x, y, w, h;
};

// Degrees folded into [-180, 180), so that pan differences go the short way.
double wrap_degrees(double degrees);

ObjectPose object_pose(const description::ObjectDescription &object, double time_s);
std::vector<ObjectPose> object_poses(const description::SceneDescription &scene, double time_s);

Window window_of(const description::ViewDescription &view, const HeadPose &head);

// Where an object of the given size appears in a window.
Box project(const Window &window, const ObjectPose &object, double width_deg, double height_deg);

// The object's centre is inside the window (edges included).
bool in_window(const Box &box);

// Everything the simulator knows at one moment: what the truth file writes,
// what a picture is drawn from. Plain values, so any writer can serialise it.
struct DetectionFrame;

struct ViewState {
	int32_t view;
	HeadPose head;
	// The picture the analytics took of this view area at this moment, if any.
	const DetectionFrame *picture = nullptr;
};

struct ObjectState {
	std::string name;
	ObjectPose pose;
	bool present = true;   // in the scene now (its "present" spans)
	bool occluded = false; // its centre behind an occluder
};

struct SceneState {
	double time_s = 0.0;
	std::vector<ObjectState> objects;
	std::vector<ViewState> views;
};

// One JSON object on one line, no newline:
// {"time":t,"objects":[{"name":..,"pan":..,"tilt":..}],"views":[{"view":..,"pan":..,"tilt":..,"zoom":..}]}
// Numbers are written in their shortest form that reads back exactly.
std::string to_json(const SceneState &state);
// The workstation's JSON writer (json_writer.h), as the scene's writers use it.
using json::json_number;
using json::json_pair;
using json::json_string;
// The colour as a JSON string "#rrggbb".
std::string json_colour(const description::Colour &colour);

// What the camera's analytics reports for one object: a track number and a
// class, not the object's name (kept here for the ground truth; empty for a
// false detection).
struct Detection {
	std::string name;
	Box box;
	std::string kind;   // the object's class
	uint32_t track = 0; // 0 until TrackNumbers gave it one
	int64_t object = -1; // index of the object in the scene, -1: a false detection
};

// What it saw in one picture of one view area: the picture's time and the
// objects found in it (none is a valid answer).
struct DetectionFrame {
	int64_t index = -1; // -1: no picture analysed yet
	double time_s = 0.0;
	std::vector<Detection> detections;
};

// Analytics pictures are taken on ticks of the simulator: the first tick at
// or after each k / rate seconds is picture k.
class FrameSchedule
{
public:
	explicit FrameSchedule(double rate_hz) : rate_hz_(rate_hz) { }

	// The index of the picture due at this tick, or -1 when none is.
	int64_t due(double time_s);

private:
	double rate_hz_;
	int64_t next_ = 0;
};

// The object's centre is behind one of the scene's occluders.
bool occluded(const description::SceneDescription &scene, const ObjectPose &object);

// The detections of one picture: objects present, not occluded, whose centre
// is in the window, each
// missed with the scene's miss probability, the box centre moved by noise of
// the scene's standard deviation, and with the scene's detection_false
// probability one false detection somewhere in the window. Track numbers are
// left at 0 (TrackNumbers gives them). The randomness is a function of the seed,
// the view area, the picture index and the object alone, so a run is the
// same however often, or in whatever order, it is asked.
DetectionFrame detect(const description::SceneDescription &scene,
		      const description::ViewDescription &view, const HeadPose &head,
		      const std::vector<ObjectPose> &objects, int64_t index, double time_s);

// Track numbers of one view area's analytics, counting up from 1. An object
// keeps its number from one picture to the next while it is detected again
// within track_memory seconds; after a longer gap (misses, an occluder, out
// of the window, out of the scene) it gets a new one. Two objects whose boxes
// overlap keep their numbers while they do; the first picture that shows
// either apart from the other gives it a new number, as a tracker that lost
// them in the crossing. Each false detection gets a number of its own.
class TrackNumbers
{
public:
	explicit TrackNumbers(double memory_s) : memory_s_(memory_s) { }

	void assign(DetectionFrame *frame);

private:
	struct Last {
		uint32_t track = 0;
		double time_s = 0.0;
		bool crossed = false;
	};
	double memory_s_;
	uint32_t next_ = 1;
	std::vector<Last> last_; // by object index
};

// The pictures of one view area on their way out: each is handed out once its
// latency has passed; the newest handed out stays until a newer one is.
class DetectionDelay
{
public:
	explicit DetectionDelay(double latency_s) : latency_s_(latency_s) { }

	void push(DetectionFrame frame);
	// The newest picture whose time plus the latency is at most now.
	const DetectionFrame &current(double now_s);
	size_t waiting() const { return waiting_.size(); }

private:
	double latency_s_;
	std::deque<DetectionFrame> waiting_;
	DetectionFrame current_;
};

} // namespace vantrel::scene
