// bus_proxies.cpp - making, checking and releasing the proxies to the streamer and the coordinator
#include "bus_proxies.h"

#include <new>

#include <syslog.h>

namespace vantrel {

namespace {

// The proxies live until unload releases them, never until exit handlers would: a global
// with a destructor would release them at process exit, under a host whose GLib worker
// thread may still use their connection. So they are built into storage that is never
// destroyed.
alignas(BusProxies) unsigned char proxies_storage[sizeof(BusProxies)];

} // namespace

BusProxies &bus_proxies = *::new (static_cast<void *>(proxies_storage)) BusProxies();

void HeldProxy::reset()
{
	// In this order the release is a call from the module's own code, never a jump
	// out of its last function into GLib's: whoever watches g_object_unref (the tests
	// do) sees every release the module makes as the module's.
	if (proxy_) {
		GObjectDeleter()(proxy_.get());
		static_cast<void>(proxy_.release());
	}
}

bool HeldProxy::usable() const
{
	return proxy_ && !g_dbus_connection_is_closed(g_dbus_proxy_get_connection(proxy_.get()));
}

UniqueGObject<GDBusProxy> new_system_proxy(const char *name, const char *path,
					   const char *interface, UniqueGError &error)
{
	UniqueGObject<GDBusProxy> proxy(g_dbus_proxy_new_for_bus_sync(
		G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr, name, path,
		interface, nullptr, GErrorOut(error)));
	if (proxy && error)
		proxy.reset();
	return proxy;
}

void log_proxy_without_error()
{
	syslog(LOG_WARNING, "g_dbus_proxy_new_for_bus_sync returned NULL with error = NULL\n");
}

void release_closed_proxies()
{
	if (!bus_proxies.coordinator.usable())
		bus_proxies.coordinator.reset();
	if (!bus_proxies.video.usable())
		bus_proxies.video.reset();
}

void release_proxies()
{
	if (bus_proxies.coordinator) {
		bus_proxies.coordinator.reset();
		bus_proxies.coordinator_view = -1;
	}
	bus_proxies.video.reset();
}

} // namespace vantrel
