// lua_bus_test.cpp - vantrel-host scripts against a private bus with the streamer and coordinator
//
// Each test starts the services with fixed answers, runs vantrel-host on a
// script with DBUS_SYSTEM_BUS_ADDRESS pointing at the private bus, and checks
// what the services were asked besides what the script saw.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bus_client.h"
#include "bus_client_main.h"
#include "child_process.h"
#include "coordinator_service.h"
#include "private_bus.h"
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

// Generous: a loaded machine with sanitizers may be slow to start a process.
constexpr auto HOST_TIMEOUT = 120s;

const std::string SOURCE_DIR = VANTREL_LUA_TEST_DIR;

using vantrel::test::read_file;
using vantrel::test::the_bus;

// vantrel-host as a child process, its output going to files.
class HostProcess
{
public:
	~HostProcess() { vantrel::test::kill_child(pid_); }

	bool start(const std::vector<std::string> &args, const std::vector<std::string> &env,
		   const std::string &name)
	{
		stdout_path_ = std::string(VANTREL_LUA_WORK_DIR) + "/" + name + ".stdout";
		stderr_path_ = std::string(VANTREL_LUA_WORK_DIR) + "/" + name + ".stderr";

		std::vector<std::string> argv_text
			= { VANTREL_HOST_PATH, "--module", VANTREL_MODULE_PATH };
		argv_text.insert(argv_text.end(), args.begin(), args.end());
		std::vector<std::string> env_text = vantrel::test::current_environment();
		env_text.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + the_bus->address());
		env_text.push_back("LUA_PATH=" + SOURCE_DIR + "/?.lua;;");
		env_text.push_back("VANTREL_HOST_TRACE=1");
		env_text.insert(env_text.end(), env.begin(), env.end());

		vantrel::test::ChildOutput output;
		output.out_path = stdout_path_;
		output.err_path = stderr_path_;
		output.mode = 0644;
		output.stdin_from_null = true;
		pid_ = vantrel::test::spawn_child(argv_text, env_text, output);
		return pid_ > 0;
	}

	// Waits until the host's standard output holds text.
	bool wait_for_output(const std::string &text)
	{
		const auto deadline = std::chrono::steady_clock::now() + HOST_TIMEOUT;
		while (std::chrono::steady_clock::now() < deadline) {
			if (out().find(text) != std::string::npos)
				return true;
			int status;
			if (waitpid(pid_, &status, WNOHANG) == pid_) {
				pid_ = -1;
				status_ = status;
				return out().find(text) != std::string::npos;
			}
			std::this_thread::sleep_for(20ms);
		}
		return false;
	}

	// The wait status once the host has ended; -1 if it did not in time.
	int wait()
	{
		const auto deadline = std::chrono::steady_clock::now() + HOST_TIMEOUT;
		while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
			int status;
			if (waitpid(pid_, &status, WNOHANG) == pid_) {
				pid_ = -1;
				status_ = status;
				break;
			}
			std::this_thread::sleep_for(20ms);
		}
		return pid_ > 0 ? -1 : status_;
	}

	std::string out() const { return read_file(stdout_path_); }
	std::string err() const { return read_file(stderr_path_); }
	std::string describe() const { return "--- stdout\n" + out() + "--- stderr\n" + err(); }

private:
	pid_t pid_ = -1;
	int status_ = -1;
	std::string stdout_path_;
	std::string stderr_path_;
};

bool exited_with(int status, int code)
{
	return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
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
	HostProcess host;
	ASSERT_TRUE(host.start({ "--camera", SOURCE_DIR + "/camera.conf", SOURCE_DIR + "/bus.lua" },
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
}

// The host turns exit-on-close off on GLib's shared connection: a restart of
// the bus does not end the session, and the functions answer again once the
// bus and the services are back.
TEST_F(LuaBusTest, SessionOutlivesABusRestart)
{
	const std::string flag = std::string(VANTREL_LUA_WORK_DIR) + "/bus-is-back";
	std::remove(flag.c_str());

	HostProcess host;
	ASSERT_TRUE(host.start({ SOURCE_DIR + "/bus_restart.lua", flag }, {}, "bus_restart"));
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
	ASSERT_GE(coordinator_.call_count(), 1u);
	EXPECT_EQ(coordinator_.calls().back().field(3), 16384);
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

	HostProcess host;
	ASSERT_TRUE(
		host.start({ SOURCE_DIR + "/bus_loss_in_call.lua", flag }, {}, "bus_loss_in_call"));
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

} // namespace
