// bus_main.cpp - main of the bus test executables: a private dbus-daemon, log capture, the module
//
// The bus starts first, before any thread exists, so that setting
// DBUS_SYSTEM_BUS_ADDRESS races with nothing. Then it does what test_main.cpp
// does, and stops the bus at the end.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "../bus/bus_environment.h"
#include "glib_ptr.h"
#include "log_capture.h"
#include "private_bus.h"
#include "test_run.h"

namespace vantrel::test {

namespace {

bus::PrivateBus *the_bus = nullptr;

// Weakly watched shared connection, for wait_for_shared_connection_gone().
// A GWeakRef, not a weak pointer: the last reference may go on GLib's worker
// thread.
GWeakRef watched_shared;

} // namespace

bus::PrivateBus &private_bus()
{
	return *the_bus;
}

void keep_running_on_bus_loss()
{
	const UniqueGObject<GDBusConnection> shared(
		g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
	if (!shared)
		return; // no bus now: the next connection GLib makes is a new one
	g_dbus_connection_set_exit_on_close(shared.get(), FALSE);
	g_weak_ref_set(&watched_shared, shared.get());
}

void drain_default_context()
{
	for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) { }
}

bool wait_for_shared_connection_gone(std::chrono::milliseconds timeout)
{
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	for (;;) {
		drain_default_context();
		if (!UniqueGObject<GObject>(
			    static_cast<GObject *>(g_weak_ref_get(&watched_shared))))
			return true;
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		// GLib's worker thread notices the closed socket on its own; no
		// event of ours says when.
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
}

} // namespace vantrel::test

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	const bool listing = GTEST_FLAG_GET(list_tests);

	vantrel::bus::PrivateBus bus;
	if (!listing) {
		std::string error;
		if (!bus.start(&error)) {
			std::fprintf(stderr, "private bus: %s\n", error.c_str());
			return EXIT_FAILURE;
		}
		bus.export_as_system_bus();
	} else {
		// Listing needs no bus; nothing may reach the machine's own.
		vantrel::test::export_no_system_bus();
	}
	vantrel::test::the_bus = &bus;

	vantrel::test::install_log_capture();

	const int status = vantrel::test::run_tests_with_module();

	// Stopping the bus closes GLib's shared connection; with exit-on-close on
	// GLib would end the process with SIGTERM while it returns.
	if (bus.running())
		vantrel::test::keep_running_on_bus_loss();
	bus.stop();
	vantrel::test::the_bus = nullptr;
	return status;
}
