// bus_client.cpp - connections and calls of the tests' own clients on the private bus
#include "bus_client.h"

#include <fstream>
#include <sstream>

namespace vantrel::test {

GDBusConnection *connect_to_bus(const std::string &address, std::string *error)
{
	UniqueGError gerror;
	// Both flags are needed: the first makes this side the client in authentication, the second
	// has GLib send the Hello that a message bus expects before other calls.
	GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
		address.c_str(),
		static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
						  | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
		nullptr, nullptr, GErrorOut(gerror));
	if (gerror && error)
		*error = gerror->message;
	return connection;
}

Outcome call(GDBusConnection *connection, const char *name, const std::string &path,
	     const char *interface, const char *method, GVariant *parameters, int timeout_ms,
	     GDBusCallFlags flags)
{
	Outcome outcome;
	UniqueGError error;
	// The null reply type accepts a body of any type, so a test can look at the reply itself. The
	// call blocks until the reply, an error or the timeout.
	outcome.reply.reset(g_dbus_connection_call_sync(connection, name, path.c_str(), interface,
							method, parameters, nullptr, flags,
							timeout_ms, nullptr, GErrorOut(error)));
	if (error) {
		// The name is read before the strip, which cuts the "GDBus.Error:name: " prefix that may
		// be its only source.
		const UniqueGChars remote(g_dbus_error_get_remote_error(error.get()));
		outcome.error_name = remote ? remote.get() : "";
		g_dbus_error_strip_remote_error(error.get());
		outcome.error_message = error->message;
	}
	return outcome;
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

} // namespace vantrel::test
