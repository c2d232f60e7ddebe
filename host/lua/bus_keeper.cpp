// bus_keeper.cpp - holds the shared system-bus connection with exit-on-close off
#include "bus_keeper.h"

#include "trace.h"

namespace vantrel::luahost {

BusKeeper::~BusKeeper()
{
	release();
}

void BusKeeper::refresh()
{
	if (connection_ && g_dbus_connection_is_closed(connection_))
		release();
	if (connection_)
		return;

	GError *error = nullptr;
	GDBusConnection *connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
	if (!connection) {
		g_clear_error(&error);
		return;
	}
	// Proxies that still hold the old connection keep GLib handing it out;
	// wait until they have let go.
	if (g_dbus_connection_is_closed(connection)) {
		g_object_unref(connection);
		return;
	}

	g_dbus_connection_set_exit_on_close(connection, FALSE);
	closed_handler_ = g_signal_connect(connection, "closed", G_CALLBACK(on_closed), this);
	connection_ = connection;
	taken_++;
	trace("system bus connection taken");
}

void BusKeeper::release()
{
	if (!connection_)
		return;
	g_signal_handler_disconnect(connection_, closed_handler_);
	closed_handler_ = 0;
	g_object_unref(connection_);
	connection_ = nullptr;
	trace("system bus connection released");
}

void BusKeeper::on_closed(GDBusConnection *, gboolean, GError *, gpointer data)
{
	BusKeeper *keeper = static_cast<BusKeeper *>(data);
	keeper->closed_++;
	trace("system bus connection closed");
	keeper->release();
}

} // namespace vantrel::luahost
