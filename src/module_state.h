// module_state.h - the one record the module keeps from load to unload
#pragma once

#include <cstdint>

#include <gio/gio.h>

#include "glib_ptr.h"
#include "param.h"

namespace vantrel {

struct ModuleState {
	GDBusProxy *video_proxy;       // streamer video service, shared by all view areas
	GDBusProxy *coordinator_proxy; // PTZ coordinator object of coordinator_view
	int32_t coordinator_view;      // view area last made or attempted; -1 after unload
	cli_options_t param_options;   // reset before every parameter read
};

// Hidden like everything but the entry points: the host never sees it.
extern ModuleState module_state;

// Drops a proxy the module holds and clears the place that held it.
void release_proxy(GDBusProxy *&proxy);

// A proxy on a closed connection can never answer again: GLib makes a new
// shared connection only once the proxies holding the old one let go.
bool proxy_usable(GDBusProxy *proxy);

// A proxy on the system bus with the flags every proxy of the module uses.
// Null when none could be made: then error holds GLib's reason, if it gave one.
GDBusProxy *new_system_proxy(const char *name, const char *path, const char *interface,
			     UniqueGError &error);

// The message for a creation that gave neither a proxy nor an error.
void log_proxy_without_error();

// Drops every held proxy whose connection is closed (coordinator first), so
// that a proxy made next gets a fresh shared connection, not the closed one
// that the other proxy would still keep alive.
void release_closed_proxies();

} // namespace vantrel
