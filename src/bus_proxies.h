// bus_proxies.h - the module's two D-Bus proxies, held from first use until dropped or unloaded
#pragma once

#include <cstdint>
#include <utility>

#include <gio/gio.h>

#include "glib_ptr.h"

namespace vantrel {

// The module's hold on one proxy: empty until a call makes it, reused while usable, empty
// again once a call drops it.
class HeldProxy
{
public:
	HeldProxy() = default;
	HeldProxy(const HeldProxy &) = delete;
	HeldProxy &operator=(const HeldProxy &) = delete;

	GDBusProxy *get() const { return proxy_.get(); }
	explicit operator bool() const { return proxy_ != nullptr; }

	// Held, and on a connection that is still open. A proxy on a closed connection can
	// never answer again: GLib makes a new shared connection only once the proxies
	// holding the old one let go.
	bool usable() const;

	// Lets go of the proxy held, if any: released first, then cleared.
	void reset();
	// Holds a proxy just made (or none); only ever called with none held.
	void reset(UniqueGObject<GDBusProxy> made) { proxy_ = std::move(made); }

private:
	UniqueGObject<GDBusProxy> proxy_;
};

struct BusProxies {
	HeldProxy video;               // streamer video service, shared by all view areas
	HeldProxy coordinator;         // PTZ coordinator object of coordinator_view
	int32_t coordinator_view = -1; // view area last made or attempted; -1 after unload
};

// Hidden like everything but the entry points: the host never sees it.
extern BusProxies &bus_proxies;

// A proxy on the system bus with the flags every proxy of the module uses.
// Null when none could be made: then error holds GLib's reason, if it gave one.
UniqueGObject<GDBusProxy> new_system_proxy(const char *name, const char *path,
					   const char *interface, UniqueGError &error);

// The message for a creation that gave neither a proxy nor an error.
void log_proxy_without_error();

// Drops every held proxy whose connection is closed (coordinator first), so
// that a proxy made next gets a fresh shared connection, not the closed one
// that the other proxy would still keep alive.
void release_closed_proxies();

// What unload does: releases the coordinator proxy (and forgets its view area),
// then the video proxy. Nothing when neither is held.
void release_proxies();

} // namespace vantrel
