// viewer.h - what watches the simulated camera, and what it may ask of it
//
// The camera (simulator.h) answers the bus and moves the heads; everything
// else it does is a viewer's: the call record, the ground truth, the
// analytics' detections, the pictures and the live page. A viewer is told
// of each call the camera answered and, when it wants it, of the camera's
// state at each tick; through Camera it reads the state now and sends the
// camera a Move as the coordinator takes one from the bus.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "camera_description.h"
#include "coordinator_service.h"
#include "motion.h"
#include "scene_model.h"

namespace vantrel::camsim {

// One call the camera answered, as the records and the page show it.
struct SeenCall {
	std::chrono::steady_clock::time_point time; // when it arrived
	double scene_time_s = 0.0;                  // the same moment on the camera's clock
	std::string method, path, sender;
	std::string args;  // JSON text of the arguments
	std::string extra; // JSON members besides args and reply ("decoded", "fault"), or empty
	std::string reply; // JSON text of the reply, when it is no error
	std::string error_name, error_message;       // the error answered, or empty
	const services::MoveCommand *move = nullptr; // a Move's command, else null
};

// One head at a moment.
struct HeadState {
	const description::ViewDescription *view;
	scene::HeadPose pose;        // where it really is
	PublishedPosition published; // where getPosition reads it
	double zoom_limit;
	bool moving; // an axis has a velocity
};

// The camera at one moment: its clock, every head (in view area order) and,
// computed once when first asked, where the scene's objects are.
class Moment
{
public:
	Moment(const description::SceneDescription &scene, double time_s,
	       std::chrono::steady_clock::time_point at, std::vector<HeadState> heads);

	double time_s() const { return time_s_; } // the camera's clock
	std::chrono::steady_clock::time_point at() const { return at_; }
	const std::vector<HeadState> &heads() const { return heads_; }
	const std::vector<scene::ObjectPose> &objects() const;
	// Where every object and every head is, as the truth record writes it.
	scene::SceneState scene_state() const;

private:
	const description::SceneDescription *scene_;
	double time_s_;
	std::chrono::steady_clock::time_point at_;
	std::vector<HeadState> heads_;
	mutable std::optional<std::vector<scene::ObjectPose>> objects_;
};

// What a viewer may ask of the camera; called on the camera's thread.
class Camera
{
public:
	virtual const description::CameraDescription &description() const = 0;
	// Seconds of the camera's clock at t (0 at its start).
	virtual double scene_time(std::chrono::steady_clock::time_point t) const = 0;
	// The camera now, every head brought up to now.
	virtual Moment now() = 0;
	// Likewise for one view area only; no head when the camera has no such view area.
	virtual Moment now_of(int32_t view) = 0;
	// Takes call as the coordinator takes a Move from the bus: answered, and shown
	// to every viewer, alike.
	virtual services::Reply move(const services::MoveCall &call) = 0;

protected:
	~Camera() = default;
};

class Viewer
{
public:
	virtual ~Viewer() = default;

	// The camera starts: its clock's 0 on the monotonic clock (seconds) and its tick rate.
	virtual void begin(double /* clock_start_s */, double /* rate_hz */) { }
	virtual void call_seen(const SeenCall & /* call */) { }
	// Asked once each tick: whether this viewer wants the state at time_s (the
	// camera's clock). Only then is it worked out, and tick() called.
	virtual bool tick_due(double /* time_s */) { return false; }
	virtual void tick(const Moment & /* moment */) { }
};

} // namespace vantrel::camsim
