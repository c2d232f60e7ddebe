// simulator.h - the simulated camera: streamer and PTZ coordinator on a bus, heads, published
// positions
//
// Runs on the thread that iterates the default main context (the program's
// main loop): method calls, the publish tick and reconnection all happen
// there, so nothing here needs a lock.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>

#include <glib.h>

#include "call_record.h"
#include "camera_description.h"
#include "coordinator_service.h"
#include "detection_service.h"
#include "glib_ptr.h"
#include "group_store_shm.h"
#include "motion.h"
#include "picture_options.h"
#include "render.h"
#include "scene_model.h"
#include "streamer_service.h"
#include "truth_record.h"

#if VANTREL_HTTP
#include "page_server.h"
#include "picture_server.h"
#endif

namespace vantrel::camsim {

constexpr const char *STREAM_PATH = "/vorlin-cgi/mjpg/video.cgi";
constexpr const char *INVALID_ARGS_ERROR = "org.freedesktop.DBus.Error.InvalidArgs";

// "PTZ_POSITION_IS<n>"
std::string position_group(int32_t view);

// What the simulator shows and writes of its scene, besides the bus.
struct SceneOptions {
	TruthRecord *truth = nullptr;               // every tick's poses (--truth)
	const scene::ListenAddress *http = nullptr; // pictures over HTTP (--http)
	scene::PictureOptions pictures;             // --fps, --max-viewers
	const scene::Backdrop *backdrop = nullptr;  // the scene's PNG, when it has one
};

class Simulator
{
public:
	// camera and what options point to must outlive the simulator.
	Simulator(const description::CameraDescription &camera, double rate_hz,
		  SceneOptions options = {});
	~Simulator();

	Simulator(const Simulator &) = delete;
	Simulator &operator=(const Simulator &) = delete;

	// Connects the services to address and owns their names, and listens
	// for HTTP when asked to. Calls are answered once the main loop runs,
	// after start(). False, with a message, when a step fails (nothing is
	// left connected).
	bool connect(const std::string &address, std::string *error);
	// Publishes every view area's position into store, then starts the tick;
	// calls are recorded into record (may be null). Both must outlive the
	// simulator. False, with a message, when a position cannot be published.
	bool start(groupstore::Store *store, CallRecord *record, std::string *error);
	// Stops the tick and the services; the last positions stay published.
	void stop();

	// Called once when the simulator cannot go on (the store can no longer
	// be written), with the reason; the tick has stopped by then.
	void set_failure_handler(std::function<void(const std::string &)> handler)
	{
		failure_handler_ = std::move(handler);
	}

	// The answers, as the services call them; public for tests.
	services::Reply on_video(const services::VideoCall &call);
	services::Reply on_move(const services::MoveCall &call);
	services::Reply on_detections(int32_t view);

	// "http://ADDRESS:PORT" of the pictures once started with options.http, else "".
	std::string picture_url() const;
	// The pictures are served only to this machine (a loopback address), or not at all.
	bool pictures_local() const;
	// Seconds of the simulator's clock, which the scene moves on (0 at start()).
	double scene_time(std::chrono::steady_clock::time_point t) const;
	// Where every object and every head is now, as the truth file writes it.
	scene::SceneState state_now();

private:
	struct Head {
		explicit Head(const description::ViewDescription &v);
		const description::ViewDescription *view;
		ViewMotion motion;
		std::chrono::steady_clock::time_point updated;
		std::mt19937 draws; // which Moves are dropped
		bool stuck = false; // has stuck (the stuck span began)
	};

	static gboolean on_tick(gpointer user_data);
	static gboolean on_reconnect(gpointer user_data);

	void advance_to(Head &head, std::chrono::steady_clock::time_point now);
	// The coordinator's faults for a Move the head would execute: "stuck" or "dropped",
	// or nothing (empty).
	static std::string move_fault(Head &head);
	bool publish(const Head &head, std::string *error);
	bool tick();
	void record(std::chrono::steady_clock::time_point time, const std::string &method,
		    const std::string &path, const std::string &sender, const std::string &args,
		    const std::string &extra, const std::string &reply,
		    const services::Reply &answer);
	void service_closed();
	bool start_scene(std::string *error);
	void stop_scene();
	void scene_tick(std::chrono::steady_clock::time_point now);
	scene::SceneState state_at(double time_s,
				   const std::vector<scene::ObjectPose> &objects) const;
	scene::PictureInput picture_now(const description::ViewDescription &view);
	static scene::HeadPose head_pose(const Head &head);

	// The live page (simulator_page.cpp); without the HTTP server they do nothing.
	bool page_due();
	void show_on_page(const scene::SceneState &state, std::chrono::steady_clock::time_point at);
	void show_call_on_page(std::chrono::steady_clock::time_point time,
			       const std::string &method, const std::string &path,
			       const std::string &sender, const std::string &args,
			       const std::string &extra, const std::string &reply,
			       const services::Reply &answer);
#if VANTREL_HTTP
	void attach_page(scene::HttpServer &http);
	scene::LiveState live_state(scene::SceneState truth,
				    std::chrono::steady_clock::time_point at) const;
	// A page's click, taken as the coordinator takes a Move, and recorded alike.
	bool point_from_page(const scene::PointRequest &request, std::string *error);
#endif

	const description::CameraDescription &camera_;
	groupstore::Store *store_ = nullptr;
	CallRecord *record_ = nullptr;
	std::function<void(const std::string &)> failure_handler_;
	double period_us_;
	std::string address_;

	std::map<int32_t, Head> heads_;
	services::StreamerVideoService streamer_;
	services::CoordinatorService coordinator_;

	SceneOptions scene_options_;
	std::chrono::steady_clock::time_point epoch_; // the scene's clock starts here
	DetectionService detections_;
	scene::FrameSchedule analytics_;
	std::map<int32_t, scene::DetectionDelay> detection_delays_;
#if VANTREL_HTTP
	std::unique_ptr<scene::HttpServer> http_;
	std::unique_ptr<scene::PictureServer> pictures_;
	std::unique_ptr<scene::PageServer> page_;
#endif

	UniqueGSource tick_source_;
	gint64 tick_start_ = 0; // monotonic microseconds of tick 0
	int64_t tick_count_ = 0;
	guint reconnect_id_ = 0;
};

} // namespace vantrel::camsim
