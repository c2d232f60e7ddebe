// simulator.h - the simulated camera: streamer and PTZ coordinator on a bus, heads, published
// positions
//
// The camera alone: it answers GetWidthHeight and Move, moves the heads with
// their faults, publishes their positions at each tick and gets back on the
// bus when it loses it. What watches it (records, analytics, pictures, the
// page) attaches as a Viewer (viewer.h).
//
// Runs on the thread that iterates the default main context (the program's
// main loop): method calls, the publish tick and reconnection all happen
// there, so nothing here needs a lock.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <glib.h>

#include "bus_service.h"
#include "camera_description.h"
#include "coordinator_service.h"
#include "glib_ptr.h"
#include "group_store_shm.h"
#include "motion.h"
#include "streamer_service.h"
#include "viewer.h"

namespace vantrel::camsim {

constexpr const char *STREAM_PATH = "/vorlin-cgi/mjpg/video.cgi";
using services::INVALID_ARGS_ERROR;

// "PTZ_POSITION_IS<n>"
std::string position_group(int32_t view);

class Simulator final : public Camera
{
public:
	// camera must outlive the simulator.
	Simulator(const description::CameraDescription &camera, double rate_hz);
	~Simulator();

	Simulator(const Simulator &) = delete;
	Simulator &operator=(const Simulator &) = delete;

	// Before connect(): viewer is told of every call and asked at every tick, in
	// the order attached. It must outlive the simulator's running.
	void attach(Viewer &viewer);
	// Before connect(): a viewer's own service, started on the camera's bus after
	// the camera's and brought back with them when the bus is lost. It must outlive
	// the simulator, or stop() be called before it goes (the destructor leaves it).
	void serve(services::BusService &service);

	// Connects the services to address and owns their names. Calls are
	// answered once the main loop runs, after start(). False, with a message,
	// when a step fails (nothing is left connected).
	bool connect(const std::string &address, std::string *error);
	// Publishes every view area's position into store, then starts the tick.
	// store must outlive the simulator. False, with a message, when a
	// position cannot be published.
	bool start(groupstore::Store *store, std::string *error);
	// Stops the tick and the services, the served ones too; the last positions stay
	// published.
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

	// Camera, for the viewers.
	const description::CameraDescription &description() const override { return camera_; }
	double scene_time(std::chrono::steady_clock::time_point t) const override;
	Moment now() override;
	Moment now_of(int32_t view) override;
	services::Reply move(const services::MoveCall &call) override { return on_move(call); }

private:
	struct Head {
		explicit Head(const description::ViewDescription &v);
		const description::ViewDescription *view;
		ViewMotion motion;
		std::chrono::steady_clock::time_point updated;
		std::mt19937 draws; // which Moves are dropped
		bool stuck = false; // has stuck (the stuck span began)
		// What the group store holds now (none before the first tick): getPosition
		// reads this until the next tick.
		std::optional<PublishedPosition> in_store;
	};

	static gboolean on_tick(gpointer user_data);
	static gboolean on_reconnect(gpointer user_data);

	void advance_to(Head &head, std::chrono::steady_clock::time_point now);
	// The coordinator's faults for a Move the head would execute: "stuck" or "dropped",
	// or nothing (empty).
	static std::string move_fault(Head &head);
	bool publish(Head &head, std::string *error);
	bool tick();
	void record(std::chrono::steady_clock::time_point time, const std::string &method,
		    const std::string &path, const std::string &sender, const std::string &args,
		    const std::string &extra, const std::string &reply,
		    const services::Reply &answer, const services::MoveCommand *move);
	void service_closed();
	void stop_camera(); // the tick, reconnection and the camera's own services
	void view_tick(std::chrono::steady_clock::time_point now);
	static HeadState head_state(const Head &head);

	const description::CameraDescription &camera_;
	groupstore::Store *store_ = nullptr;
	std::function<void(const std::string &)> failure_handler_;
	double period_us_;
	std::string address_;

	std::map<int32_t, Head> heads_;
	services::StreamerVideoService streamer_;
	services::CoordinatorService coordinator_;
	std::vector<services::BusService *> served_; // the viewers' services
	std::vector<Viewer *> viewers_;
	std::vector<Viewer *> due_; // this tick's viewers that want its state

	std::chrono::steady_clock::time_point epoch_; // the camera's clock starts here

	UniqueGSource tick_source_;
	gint64 tick_start_ = 0; // monotonic microseconds of tick 0
	int64_t tick_count_ = 0;
	guint reconnect_id_ = 0;
};

} // namespace vantrel::camsim
