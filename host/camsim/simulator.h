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
#include "group_store_shm.h"
#include "motion.h"
#include "streamer_service.h"

namespace vantrel::camsim {

constexpr const char *STREAM_PATH = "/vorlin-cgi/mjpg/video.cgi";
constexpr const char *INVALID_ARGS_ERROR = "org.freedesktop.DBus.Error.InvalidArgs";

// "PTZ_POSITION_IS<n>"
std::string position_group(int32_t view);

class Simulator
{
public:
	// camera must outlive the simulator.
	Simulator(const description::CameraDescription &camera, double rate_hz);
	~Simulator();

	Simulator(const Simulator &) = delete;
	Simulator &operator=(const Simulator &) = delete;

	// Connects both services to address and owns their names. Calls are
	// answered once the main loop runs, after start(). False, with a
	// message, when a step fails (nothing is left connected).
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

	const description::CameraDescription &camera_;
	groupstore::Store *store_ = nullptr;
	CallRecord *record_ = nullptr;
	std::function<void(const std::string &)> failure_handler_;
	double period_us_;
	std::string address_;

	std::map<int32_t, Head> heads_;
	services::StreamerVideoService streamer_;
	services::CoordinatorService coordinator_;

	GSource *tick_source_ = nullptr;
	gint64 tick_start_ = 0; // monotonic microseconds of tick 0
	int64_t tick_count_ = 0;
	guint reconnect_id_ = 0;
};

} // namespace vantrel::camsim
