// bus_keeper.h - the host's hold on GLib's shared system-bus connection
//
// GLib exits the process when the shared bus connection closes, unless
// exit-on-close is turned off. That is the policy of the process, so the host
// sets it, not the module: it holds the shared connection with exit-on-close
// off, lets go of it once it closes (GLib makes a fresh one only after every
// holder has let go) and takes the fresh one when it appears, so that a bus
// restart does not end the session.
#pragma once

#include <string>
#include <vector>

#include <gio/gio.h>

#include "glib_ptr.h"

namespace vantrel::luahost {

class BusKeeper
{
public:
	// Reads the system bus address (DBUS_SYSTEM_BUS_ADDRESS) once.
	BusKeeper();
	~BusKeeper();

	BusKeeper(const BusKeeper &) = delete;
	BusKeeper &operator=(const BusKeeper &) = delete;

	// Takes the shared connection if none is held and the bus may be
	// reachable (for a unix:path= address: its socket file exists);
	// lets go of a held one that has closed. Never fails: without a bus
	// the host simply holds nothing.
	void refresh();
	void release();

	bool held() const { return connection_ != nullptr; }
	// Connections taken and connections seen closing (by their closed notice,
	// or found closed by refresh() before it came), for diagnostics.
	unsigned taken() const { return taken_; }
	unsigned closed() const { return closed_; }

private:
	static void on_closed(GDBusConnection *connection, gboolean remote_peer_vanished,
			      GError *error, gpointer data);

	bool may_be_reachable() const;
	// The held connection has closed: counted, and let go of.
	void note_closed();

	std::vector<std::string> socket_paths_;
	bool always_try_ = false;
	UniqueGObject<GDBusConnection> connection_;
	gulong closed_handler_ = 0;
	unsigned taken_ = 0;
	unsigned closed_ = 0;
};

} // namespace vantrel::luahost
