// bus_environment.h - the private bus of a bus test run (defined in tests/support/bus_main.cpp)
//
// bus_main.cpp starts the bus before anything else and points
// DBUS_SYSTEM_BUS_ADDRESS at it, so the module's G_BUS_TYPE_SYSTEM proxies
// reach it; services connect to private_bus().address() themselves.
#pragma once

#include <chrono>

#include "private_bus.h"

namespace vantrel::test {

bus::PrivateBus &private_bus();

// GLib exits the process (SIGTERM) when its shared system-bus connection is
// closed, unless told otherwise. The module never changes that; a host that
// must survive a bus restart does, and so do tests that stop the bus: this
// turns exit-on-close off on the shared connection (making one if none
// exists, so call it while the bus runs). A connection GLib makes later
// starts with exit-on-close on again.
void keep_running_on_bus_loss();

// Dispatches what is pending on GLib's default main context, as a host's
// main loop would between calls.
void drain_default_context();

// After the bus stopped or restarted: waits, dispatching the default main
// context, until GLib has closed and dropped the shared system-bus
// connection seen by the last keep_running_on_bus_loss() (so the next g_bus_get makes a fresh one).
// Whoever still holds it (a proxy) keeps it alive: release those first. False on timeout.
bool wait_for_shared_connection_gone(std::chrono::milliseconds timeout);

} // namespace vantrel::test
