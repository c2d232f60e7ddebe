// bus_client.h - the client side of tests on a private bus: connections, calls and their outcomes
#pragma once

#include <string>

#include <gio/gio.h>

#include "glib_ptr.h"

namespace vantrel::test {

// A client's connection of its own, closed when it goes.
using Connection = UniqueOwnConnection;

// A connection of its own to the bus at address (not GLib's shared one), as
// a client on the camera makes it; null, with GLib's reason in error, when
// it cannot connect.
GDBusConnection *connect_to_bus(const std::string &address, std::string *error);

// A call's outcome: the reply, or the remote error name and message. For an
// error that is not a remote one the name is empty and the message GLib's.
struct Outcome {
	UniqueGVariant reply;
	std::string error_name;
	std::string error_message;
};

// Short enough to fail fast, long enough for a loaded machine.
constexpr int CALL_TIMEOUT_MS = 10000;

Outcome call(GDBusConnection *connection, const char *name, const std::string &path,
	     const char *interface, const char *method, GVariant *parameters,
	     int timeout_ms = CALL_TIMEOUT_MS,
	     GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NO_AUTO_START);

// The whole of a file; empty when it cannot be read.
std::string read_file(const std::string &path);

} // namespace vantrel::test
