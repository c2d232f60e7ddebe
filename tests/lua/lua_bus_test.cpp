// lua_bus_test.cpp - vantrel-host scripts against a private bus with the streamer and coordinator
//
// Each test starts the services with fixed answers, runs vantrel-host on a
// script with DBUS_SYSTEM_BUS_ADDRESS pointing at the private bus, and checks
// what the services were asked besides what the script saw.
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bus_client_main.h"
#include "coordinator_service.h"
#include "private_bus.h"
#include "program_run.h"
#include "service_thread.h"
#include "streamer_service.h"

using namespace std::chrono_literals;
using vantrel::services::CoordinatorService;
using vantrel::services::MoveCall;
using vantrel::services::Reply;
using vantrel::services::ServiceThread;
using vantrel::services::StreamerVideoService;
using vantrel::services::VideoCall;

namespace {

const std::string SOURCE_DIR = VANTREL_LUA_TEST_DIR;

using vantrel::test::exited_with;
using vantrel::test::killed_by;
using vantrel::test::ProgramRun;
using vantrel::test::the_bus;

// vantrel-host on a script, on the private bus, with its trace on.
bool start_host(ProgramRun &host, const std::vector<std::string> &args,
		const std::vector<std::string> &env, const std::string &name)
{
	std::vector<std::string> extra = { "VANTREL_HOST_TRACE=1" };
	extra.insert(extra.end(), env.begin(), env.end());
	return host.start(vantrel::test::host_command(args),
			  vantrel::test::host_environment(the_bus->address(), extra), name);
}

class LuaBusTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_NE(the_bus, nullptr);
		std::string error;
		ASSERT_TRUE(thread_.start(&error)) << error;

		// Stream sizes by view area: 640 and 700 wide, (0, 5), (0, 0), and a failure.
		streamer_.set_handler([](const VideoCall &call) {
			if (call.options == "camera=1")
				return StreamerVideoService::size(640, 360);
			if (call.options == "camera=2")
				return StreamerVideoService::size(700, 400);
			if (call.options == "camera=3")
				return StreamerVideoService::size(0, 5);
			if (call.options == "camera=4")
				return StreamerVideoService::size(0, 0);
			return Reply::error("org.freedesktop.DBus.Error.Failed", "no such stream");
		});
		start_services();
	}

	void TearDown() override
	{
		thread_.stop_service(coordinator_);
		thread_.stop_service(streamer_);
		thread_.stop();
	}

	void start_services()
	{
		std::string error;
		ASSERT_TRUE(thread_.start_service(streamer_, the_bus->address(), &error)) << error;
		ASSERT_TRUE(thread_.start_service(coordinator_, the_bus->address(), &error))
			<< error;
	}

	std::vector<std::string> video_options() const
	{
		std::vector<std::string> options;
		for (const VideoCall &call : streamer_.calls())
			options.push_back(call.options);
		return options;
	}

	ServiceThread thread_;
	StreamerVideoService streamer_;
	CoordinatorService coordinator_;
};

TEST_F(LuaBusTest, FunctionsAnswerThroughTheServices)
{
	ProgramRun host;
	ASSERT_TRUE(start_host(host,
			       { "--camera", SOURCE_DIR + "/camera.conf", SOURCE_DIR + "/bus.lua" },
			       {}, "bus"));
	const int status = host.wait();
	ASSERT_TRUE(exited_with(status, 0)) << host.describe();

	EXPECT_NE(host.out().find("<!-- Bad resolution : GetWidthHeight returned (0,0) -->"),
		  std::string::npos)
		<< host.describe();
	EXPECT_NE(host.err().find("vantrel-host: Request error: "
				  "GDBus.Error:org.freedesktop.DBus.Error.Failed: no such stream"),
		  std::string::npos)
		<< host.describe();

	const std::vector<std::string> expected_options = {
		"camera=1", "camera=3", "camera=4", "camera=5", "camera=1", // getViewAreaWidth
		"camera=1", "camera=2", "camera=4", // getMaxZoomFactorWithoutUpscaling
	};
	EXPECT_EQ(video_options(), expected_options);

	// The moves of bus.lua, as the coordinator received them.
	struct ExpectedMove {
		int32_t view;
		int32_t pan, tilt, zoom, speed;
		int32_t type; // pan, tilt and zoom alike
	};
	const ExpectedMove expected_moves[] = {
		{ 1, 16384, -32768, 6554, 3276800, 3 },
		{ 1, 16384, -32768, 52429, 6553600, 1 },
		{ 1, 0, 0, 0, 6600, 1 },
		{ 1, 0, 0, 32768, -3276800, 3 },
		{ 2, 65536, -65536, 6554, 2147483600, 3 },
		// Both were left in a continuous move: the host stops them at the end.
		{ 1, 0, 0, 0, 0, 3 },
		{ 2, 0, 0, 0, 0, 3 },
	};
	const std::vector<MoveCall> moves = coordinator_.calls();
	ASSERT_EQ(moves.size(), std::size(expected_moves));
	for (size_t i = 0; i < moves.size(); i++) {
		const ExpectedMove &want = expected_moves[i];
		const MoveCall &got = moves[i];
		SCOPED_TRACE("move " + std::to_string(i + 1));
		EXPECT_EQ(got.object_path, CoordinatorService::object_path(want.view));
		EXPECT_EQ(got.client, "Vantrel");
		// Fields 1 to 29: pan, tilt and zoom as (0, value, 1, type) from
		// field 2 on, the speed in percent at 26, zeros elsewhere.
		std::array<int32_t, 29> fields = {};
		auto set = [&fields](size_t n, int32_t value) { fields[n - 1] = value; };
		set(3, want.pan);
		set(7, want.tilt);
		set(11, want.zoom);
		for (size_t n : { 4, 8, 12 })
			set(n, 1);
		for (size_t n : { 5, 9, 13 })
			set(n, want.type);
		set(26, want.speed);
		EXPECT_EQ(got.values, fields);
	}
	const std::string err = host.err();
	const size_t stop_1
		= err.find("view area 1 was left in a continuous move: sending it a stop");
	const size_t stop_2
		= err.find("view area 2 was left in a continuous move: sending it a stop");
	const size_t unload = err.find("trace: orbVantrel_unload");
	EXPECT_TRUE(stop_1 < stop_2 && stop_2 < unload && unload != std::string::npos)
		<< host.describe();
}

// The host turns exit-on-close off on GLib's shared connection: a restart of
// the bus does not end the session, and the functions answer again once the
// bus and the services are back.
TEST_F(LuaBusTest, SessionOutlivesABusRestart)
{
	const std::string flag = std::string(VANTREL_LUA_WORK_DIR) + "/bus-is-back";
	std::remove(flag.c_str());

	ProgramRun host;
	ASSERT_TRUE(start_host(host, { SOURCE_DIR + "/bus_restart.lua", flag }, {}, "bus_restart"));
	ASSERT_TRUE(host.wait_for_output("READY")) << host.describe();

	thread_.stop_service(coordinator_);
	thread_.stop_service(streamer_);
	std::string error;
	ASSERT_TRUE(the_bus->restart(&error)) << error;
	streamer_.clear_calls();
	coordinator_.clear_calls();
	start_services();
	std::ofstream(flag) << "back\n";

	const int status = host.wait();
	ASSERT_TRUE(exited_with(status, 0)) << "wait status " << status << "\n" << host.describe();
	EXPECT_NE(host.out().find("RECOVERED"), std::string::npos) << host.describe();
	EXPECT_NE(host.err().find("trace: system bus connection closed"), std::string::npos)
		<< host.describe();
	EXPECT_GE(streamer_.call_count(), 1u);
	// The script's last move, then the stop the host sends at the end.
	const std::vector<MoveCall> moves = coordinator_.calls();
	ASSERT_GE(moves.size(), 2u);
	EXPECT_EQ(moves[moves.size() - 2].field(3), 16384);
	EXPECT_EQ(moves.back().field(3), 0);
	EXPECT_EQ(moves.back().field(5), 3);
	std::remove(flag.c_str());
}

TEST_F(LuaBusTest, SessionOutlivesABusLossDuringTheCallThatConnected)
{
	const std::string flag = std::string(VANTREL_LUA_WORK_DIR) + "/bus-loss-in-call";
	for (const char *suffix : { ".restarted", ".killed", ".back" })
		std::remove((flag + suffix).c_str());

	// View area 5 is held long enough for the bus to die under the call.
	streamer_.set_handler([](const VideoCall &call) {
		if (call.options == "camera=5")
			return StreamerVideoService::size(640, 360).after(std::chrono::seconds(30));
		return StreamerVideoService::size(640, 360);
	});

	ProgramRun host;
	ASSERT_TRUE(start_host(host, { SOURCE_DIR + "/bus_loss_in_call.lua", flag }, {},
			       "bus_loss_in_call"));
	ASSERT_TRUE(host.wait_for_output("READY")) << host.describe();

	std::string error;
	thread_.stop_service(coordinator_);
	thread_.stop_service(streamer_);
	ASSERT_TRUE(the_bus->restart(&error)) << error;
	streamer_.clear_calls();
	start_services();
	std::ofstream(flag + ".restarted") << "restarted\n";

	// The call that connected anew is waiting in the streamer: kill the bus.
	ASSERT_TRUE(streamer_.wait_for_calls(1, std::chrono::seconds(30))) << host.describe();
	std::ofstream(flag + ".killed") << "killed\n";
	the_bus->kill_daemon();
	ASSERT_TRUE(host.wait_for_output("SURVIVED")) << host.describe();

	thread_.stop_service(coordinator_);
	thread_.stop_service(streamer_);
	ASSERT_TRUE(the_bus->restart(&error)) << error;
	start_services();
	std::ofstream(flag + ".back") << "back\n";

	const int status = host.wait();
	ASSERT_TRUE(exited_with(status, 0)) << "wait status " << status << "\n" << host.describe();
	EXPECT_NE(host.out().find("RECOVERED"), std::string::npos) << host.describe();
	for (const char *suffix : { ".restarted", ".killed", ".back" })
		std::remove((flag + suffix).c_str());
}

// At its end the host stops each view area whose last move left a continuous
// rate running, through the module, before the unload; --no-stop-on-exit
// leaves them and says so.
TEST_F(LuaBusTest, StopOnExitStopsTheViewAreasLeftMoving)
{
	// The moves stop_on_exit.lua sends: those the module refuses are not sent.
	constexpr size_t SCRIPT_MOVES = 10;
	const std::vector<int32_t> left_moving = { 1, 4, 5, 6, 8, 9 };
	struct Case {
		const char *name;
		bool stop_on_exit;
	};
	for (const Case &c : { Case { "default", true }, Case { "--no-stop-on-exit", false } }) {
		SCOPED_TRACE(c.name);
		coordinator_.clear_calls();
		std::vector<std::string> args = { "--camera", SOURCE_DIR + "/camera.conf" };
		if (!c.stop_on_exit)
			args.push_back("--no-stop-on-exit");
		args.push_back(SOURCE_DIR + "/stop_on_exit.lua");
		ProgramRun host;
		ASSERT_TRUE(start_host(host, args, {}, "stop_on_exit"));
		ASSERT_TRUE(exited_with(host.wait(), 0)) << host.describe();
		EXPECT_NE(host.out().find("MOVED"), std::string::npos) << host.describe();

		const std::vector<MoveCall> moves = coordinator_.calls();
		ASSERT_EQ(moves.size(), SCRIPT_MOVES + (c.stop_on_exit ? left_moving.size() : 0))
			<< host.describe();
		const std::string err = host.err();
		size_t said = 0;
		for (size_t i = 0; i < left_moving.size(); i++) {
			const std::string view = std::to_string(left_moving[i]);
			const std::string text = c.stop_on_exit ? "view area " + view
					+ " was left in a continuous move: sending it a stop"
								: "view area " + view
					+ " is left in a continuous move (--no-stop-on-exit)";
			said = err.find(text, said);
			EXPECT_NE(said, std::string::npos) << text << "\n" << host.describe();
			if (!c.stop_on_exit)
				continue;
			const MoveCall &stop = moves[SCRIPT_MOVES + i];
			EXPECT_EQ(stop.view, left_moving[i]);
			for (size_t field : { 3, 7, 11, 26 })
				EXPECT_EQ(stop.field(field), 0) << "field " << field;
			for (size_t field : { 5, 9, 13 })
				EXPECT_EQ(stop.field(field), 3) << "field " << field;
		}
		EXPECT_LT(said, err.find("trace: orbVantrel_unload")) << host.describe();
		for (const char *still : { "view area 2 ", "view area 3 ", "view area 7 " })
			EXPECT_EQ(err.find(still), std::string::npos) << still << host.describe();
	}
}

// A coordinator that never answers holds a module call for GDBus's timeout
// (25 s). SIGINT and SIGTERM still end the host at once: the module cannot be
// called while it is inside that call, so the host says which call hangs and
// which view areas may be left moving, and ends by the signal.
TEST_F(LuaBusTest, SignalsEndAHostHeldByACoordinatorThatNeverAnswers)
{
	const auto never = std::chrono::hours(1);
	struct Case {
		const char *name;
		const char *mode;  // of held_call.lua
		int32_t held_view; // its Moves are held once this many were answered:
		int answered;
		int signal_number;
		std::vector<std::string> said;
	};
	const Case cases[] = {
		{ "SIGINT in a held move",
		  "call",
		  2,
		  0,
		  SIGINT,
		  { "SIGINT: move(2, ...) has not returned after",
		    "the stop and unload of the module", "view area 1 may still be moving",
		    "view area 2 may still be moving" } },
		{ "SIGTERM in a held move",
		  "call",
		  2,
		  0,
		  SIGTERM,
		  { "SIGTERM: move(2, ...) has not returned after",
		    "view area 1 may still be moving", "view area 2 may still be moving" } },
		{ "SIGTERM in the held stop at the end",
		  "end",
		  1,
		  1,
		  SIGTERM,
		  { "view area 1 was left in a continuous move: sending it a stop",
		    "SIGTERM: received while stopping: ending at once",
		    "view area 1 may still be moving" } },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		coordinator_.clear_calls();
		auto answered = std::make_shared<std::atomic<int>>(0);
		coordinator_.set_handler([view = c.held_view, first = c.answered, never,
					  answered](const MoveCall &call) {
			if (call.view == view && (*answered)++ >= first)
				return Reply::value().after(never);
			return Reply::value();
		});

		ProgramRun host;
		ASSERT_TRUE(start_host(host, { SOURCE_DIR + "/held_call.lua", c.mode }, {},
				       "held_call"));
		ASSERT_TRUE(host.wait_for_output("MOVED")) << host.describe();
		ASSERT_TRUE(coordinator_.wait_for_calls(2, std::chrono::seconds(60)))
			<< host.describe();

		const auto signalled = std::chrono::steady_clock::now();
		host.signal(c.signal_number);
		const int status = host.wait();
		const auto took = std::chrono::steady_clock::now() - signalled;
		ASSERT_TRUE(killed_by(status, c.signal_number)) << "wait status " << status << "\n"
								<< host.describe();
		// Well short of the 25 s a held call lasts.
		EXPECT_LT(took, std::chrono::seconds(10));
		const std::string err = host.err();
		size_t at = 0;
		for (const std::string &text : c.said) {
			at = err.find(text, at);
			EXPECT_NE(at, std::string::npos) << text << "\n" << host.describe();
		}
		EXPECT_EQ(err.find("trace: orbVantrel_unload"), std::string::npos)
			<< host.describe();
		EXPECT_EQ(host.out().find("RETURNED"), std::string::npos) << host.describe();
	}
}

// A call that is slow but answers is waited for: SIGINT then reaches the
// script as "interrupted!", and the host stops and unloads as usual.
TEST_F(LuaBusTest, SigintDuringASlowCallReachesTheScript)
{
	coordinator_.set_handler([](const MoveCall &call) {
		return call.view == 2 ? Reply::value().after(std::chrono::milliseconds(100))
				      : Reply::value();
	});
	ProgramRun host;
	ASSERT_TRUE(start_host(host, { SOURCE_DIR + "/held_call.lua", "call" }, {}, "slow_call"));
	ASSERT_TRUE(host.wait_for_output("MOVED")) << host.describe();
	ASSERT_TRUE(coordinator_.wait_for_calls(2, std::chrono::seconds(60))) << host.describe();
	host.signal(SIGINT);
	ASSERT_TRUE(exited_with(host.wait(), 1)) << host.describe();
	const std::string err = host.err();
	EXPECT_NE(err.find("interrupted!"), std::string::npos) << host.describe();
	EXPECT_NE(err.find("view area 2 was left in a continuous move: sending it a stop"),
		  std::string::npos)
		<< host.describe();
	EXPECT_NE(err.find("trace: orbVantrel_unload"), std::string::npos) << host.describe();
}

} // namespace
