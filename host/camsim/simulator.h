// simulator.h - the simulated camera: streamer and PTZ coordinator on a bus, heads, published
// positions
//
// Runs on the thread that iterates the default main context (the program's
// main loop): method calls, the publish tick and reconnection all happen
// there, so nothing here needs a lock.
#pragma once

#include <chrono>
#include <map>
#include <memory>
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
	// camera, store and record (may be null) must outlive the simulator.
	Simulator(const description::CameraDescription &camera, groupstore::Store *store,
		  CallRecord *record, double rate_hz);
	~Simulator();

	Simulator(const Simulator &) = delete;
	Simulator &operator=(const Simulator &) = delete;

	// Publishes every view area's position, then connects both services to
	// address and owns their names, then starts the tick. False, with a
	// message, when any of it fails.
	bool start(const std::string &address, std::string *error);
	// Stops the tick and the services; the last positions stay published.
	void stop();

	// The answers, as the services call them; public for tests.
	services::Reply on_video(const services::VideoCall &call);
	services::Reply on_move(const services::MoveCall &call);

private:
	struct Head {
		explicit Head(const description::ViewDescription &v);
		const description::ViewDescription *view;
		ViewMotion motion;
		std::chrono::steady_clock::time_point updated;
	};

	static gboolean on_tick(gpointer user_data);
	static gboolean on_reconnect(gpointer user_data);

	void advance_to(Head &head, std::chrono::steady_clock::time_point now);
	bool publish(const Head &head, std::string *error);
	void tick();
	void service_closed();

	const description::CameraDescription &camera_;
	groupstore::Store *store_;
	CallRecord *record_;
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
