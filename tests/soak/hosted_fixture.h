// hosted_fixture.h - the module on the private bus, driven the way vantrel-host drives it
//
// After every call into the module, and while a script sleeps, vantrel-host
// does the host's work after a call (Environment::after_call): it refreshes
// its hold on the shared system-bus connection (BusKeeper: exit-on-close off,
// let go once it closes, take the fresh one GLib makes next), runs GLib's
// default main context, and refreshes the hold again. The fixture gives the
// test host a BusKeeper of its own, so every call it makes ends with that
// same code, and a restart of the bus meets the module as it would in
// vantrel-host. The services run on a thread of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "bus_environment.h"
#include "bus_keeper.h"
#include "coordinator_service.h"
#include "module_fixture.h"
#include "service_thread.h"
#include "streamer_service.h"

namespace vantrel::test {

constexpr int32_t ABS = 1;
constexpr int32_t CONT = 3;

// Generous: a call that fails because its peer is gone fails at once; the
// only wait that could come is GDBus's 25 s default timeout.
constexpr std::chrono::seconds QUICK_FAILURE { 5 };
// Anything GLib's worker thread or the daemon does on its own time.
constexpr std::chrono::seconds SETTLE_TIMEOUT { 20 };

struct TimedResult {
	Result result;
	std::chrono::steady_clock::duration took;
};

class HostedModuleTest : public ModuleTest
{
protected:
	void SetUp() override;
	void TearDown() override;

	// One call as vantrel-host makes it, the host's work after it included.
	Result call(const std::string &lua_name, const std::vector<Arg> &args);
	TimedResult timed_call(const std::string &lua_name, const std::vector<Arg> &args);

	double width(int32_t view);
	void move(int32_t view, double pan, int32_t pan_type, double tilt, int32_t tilt_type,
		  double zoom, int32_t zoom_type, double speed);

	// What the host does when a script's sleep ends: its work after a call.
	void between_calls();
	// Idles like the host (between_calls() and a short sleep) until done()
	// holds; false on timeout.
	bool idle_until(const std::function<bool()> &done,
			std::chrono::milliseconds timeout = SETTLE_TIMEOUT);

	void start_services();
	void stop_services();
	// After the bus restarted: the services connect again.
	void restart_services();
	// Kills the daemon / restarts it at the same address, services following.
	void kill_bus();
	void restart_bus_and_services();

	services::ServiceThread thread_;
	services::StreamerVideoService streamer_;
	services::CoordinatorService coordinator_;
	luahost::BusKeeper keeper_;
};

} // namespace vantrel::test
