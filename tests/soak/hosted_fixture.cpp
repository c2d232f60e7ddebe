// hosted_fixture.cpp - services, stand-ins and the host's bus policy around each test
#include "hosted_fixture.h"

#include <thread>

#include <syslog.h>

#include "standins.h"

namespace vantrel::test {

void HostedModuleTest::SetUp()
{
	ModuleTest::SetUp();
	// A failed ASSERT in the base SetUp returns only from that function, so the failure has to be
	// checked here before going on.
	if (HasFatalFailure())
		return;
	// Whatever an earlier test left the module holding goes first.
	host().unload();
	// The host takes the shared connection before the first call, as
	// vantrel-host does when it starts.
	keeper_.refresh();
	ASSERT_TRUE(keeper_.held()) << "no shared system-bus connection";
	host().set_bus_keeper(&keeper_);

	std::string error;
	ASSERT_TRUE(thread_.start(&error)) << error;
	start_services();
	if (HasFatalFailure())
		return;

	// With a streamed width of 640, the tests expect zoom limits of 1920 / 640 = 3.0 without
	// upscaling and 1920 / 320 = 6.0 with it.
	for (int32_t view = 1; view <= 3; ++view) {
		standin::set_max_resolution(view, 1920, 1080);
		standin::set_minimum_width(view, 320);
	}
	// Cleared last, so that a test counts only what it causes itself and not the unload and setup
	// above.
	standin::clear_calls();
	clear_logs();
	host().clear_host_calls();
}

void HostedModuleTest::TearDown()
{
	// Unloading comes first, while the keeper is still installed and the services still run; the
	// keeper is detached before it lets go of its connection below.
	host().unload();
	between_calls();
	host().set_bus_keeper(nullptr);
	thread_.stop_service(coordinator_);
	thread_.stop_service(streamer_);
	thread_.stop();
	// The next test finds a bus, whatever this one did to it.
	if (!private_bus().running()) {
		std::string error;
		EXPECT_TRUE(private_bus().restart(&error)) << error;
	}
	keeper_.release();
	drain_default_context();
	ModuleTest::TearDown();
}

Result HostedModuleTest::call(const std::string &lua_name, const std::vector<Arg> &args)
{
	return host().call(lua_name, args);
}

TimedResult HostedModuleTest::timed_call(const std::string &lua_name, const std::vector<Arg> &args)
{
	const auto start = std::chrono::steady_clock::now();
	Result result = call(lua_name, args);
	return { std::move(result), std::chrono::steady_clock::now() - start };
}

double HostedModuleTest::width(int32_t view)
{
	const Result result = call("getViewAreaWidth", { int_arg(view) });
	EXPECT_EQ(result.kind, Result::Kind::Double);
	return result.number;
}

void HostedModuleTest::move(int32_t view, double pan, int32_t pan_type, double tilt,
			    int32_t tilt_type, double zoom, int32_t zoom_type, double speed)
{
	const Result result = call("move",
				   { int_arg(view), double_arg(pan), enum_arg(pan_type),
				     double_arg(tilt), enum_arg(tilt_type), double_arg(zoom),
				     enum_arg(zoom_type), double_arg(speed) });
	EXPECT_EQ(result.kind, Result::Kind::None) << "move hands back no result";
}

void HostedModuleTest::between_calls()
{
	host().after_call();
}

// Iterates before the first check, so done() is tested at least once even with a zero timeout, and
// a condition met on the last pass still counts.
bool HostedModuleTest::idle_until(const std::function<bool()> &done,
				  std::chrono::milliseconds timeout)
{
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	for (;;) {
		between_calls();
		if (done())
			return true;
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
}

// The first failure ends the function, leaving the coordinator unstarted if the streamer fails;
// callers that go on must check HasFatalFailure().
void HostedModuleTest::start_services()
{
	std::string error;
	ASSERT_TRUE(thread_.start_service(streamer_, private_bus().address(), &error)) << error;
	ASSERT_TRUE(thread_.start_service(coordinator_, private_bus().address(), &error)) << error;
}

void HostedModuleTest::stop_services()
{
	thread_.stop_service(coordinator_);
	thread_.stop_service(streamer_);
}

// Do not iterate the main context here: RestartedBetweenCalls has cases where the first call must
// run before the host has dispatched anything.
void HostedModuleTest::restart_services()
{
	stop_services();
	start_services();
}

void HostedModuleTest::kill_bus()
{
	private_bus().kill_daemon();
}

// The daemon comes up first because the services connect to its address; restart_services() then
// stops the ones left from the old daemon before starting them anew.
void HostedModuleTest::restart_bus_and_services()
{
	std::string error;
	ASSERT_TRUE(private_bus().restart(&error)) << error;
	restart_services();
}

} // namespace vantrel::test
