// bus_keeper.cpp - holds the shared system-bus connection with exit-on-close off
#include "bus_keeper.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "trace.h"

namespace vantrel::luahost {

namespace {

// GLib's system bus when DBUS_SYSTEM_BUS_ADDRESS is not set.
const char *const DEFAULT_SYSTEM_BUS = "unix:path=/var/run/dbus/system_bus_socket";

int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// D-Bus address values escape bytes as %XX.
std::string unescape(const std::string &text)
{
	std::string out;
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0
		    && hex_digit(text[i + 2]) >= 0) {
			out += static_cast<char>(hex_digit(text[i + 1]) * 16
						 + hex_digit(text[i + 2]));
			i += 2;
		} else {
			out += text[i];
		}
	}
	return out;
}

// The socket files of the system bus address; empty when an entry of the
// address is not a plain unix:path= one, which then has to be tried.
bool socket_paths(std::vector<std::string> *paths)
{
	const char *env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
	const std::string address = env && *env ? env : DEFAULT_SYSTEM_BUS;

	size_t start = 0;
	while (start <= address.size()) {
		size_t end = address.find(';', start);
		if (end == std::string::npos)
			end = address.size();
		const std::string entry = address.substr(start, end - start);
		start = end + 1;
		if (entry.empty())
			continue;
		if (entry.compare(0, 5, "unix:") != 0)
			return false;
		const size_t key = entry.find("path=", 5);
		if (key == std::string::npos || (entry[key - 1] != ':' && entry[key - 1] != ','))
			return false;
		const size_t value_end = entry.find(',', key);
		paths->push_back(unescape(entry.substr(
			key + 5,
			value_end == std::string::npos ? std::string::npos : value_end - key - 5)));
	}
	return true;
}

} // namespace

BusKeeper::BusKeeper()
{
	std::vector<std::string> paths;
	if (socket_paths(&paths))
		socket_paths_ = paths;
	else
		always_try_ = true;
}

bool BusKeeper::may_be_reachable() const
{
	if (always_try_)
		return true;
	// A stat() is far cheaper than a connection attempt, which the host
	// would otherwise make after every call while there is no bus.
	for (const std::string &path : socket_paths_) {
		struct stat status;
		if (stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
			return true;
	}
	return false;
}

BusKeeper::~BusKeeper()
{
	release();
}

void BusKeeper::refresh()
{
	// Closed before the main context delivered its notice: the same close.
	if (connection_ && g_dbus_connection_is_closed(connection_.get()))
		note_closed();
	if (connection_ || !may_be_reachable())
		return;

	// Without a bus there is simply nothing to hold: the error says no more.
	UniqueGError error;
	UniqueGObject<GDBusConnection> connection(
		g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, GErrorOut(error)));
	if (!connection)
		return;
	// A connection the module made during the call still has GLib's default
	// exit-on-close, and its closed notice may already be queued: turn it off
	// before the main context runs, closed or not.
	g_dbus_connection_set_exit_on_close(connection.get(), FALSE);

	// Proxies that still hold the old connection keep GLib handing it out;
	// wait until they have let go.
	if (g_dbus_connection_is_closed(connection.get()))
		return;

	closed_handler_ = g_signal_connect(connection.get(), "closed", G_CALLBACK(on_closed), this);
	connection_ = std::move(connection);
	taken_++;
	trace("system bus connection taken");
}

void BusKeeper::release()
{
	if (!connection_)
		return;
	g_signal_handler_disconnect(connection_.get(), closed_handler_);
	closed_handler_ = 0;
	connection_.reset();
	trace("system bus connection released");
}

void BusKeeper::on_closed(GDBusConnection *, gboolean, GError *, gpointer data)
{
	static_cast<BusKeeper *>(data)->note_closed();
}

void BusKeeper::note_closed()
{
	closed_++;
	trace("system bus connection closed");
	release();
}

} // namespace vantrel::luahost
