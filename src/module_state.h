// module_state.h - the one record the module keeps from load to unload
#pragma once

#include <cstdint>

#include <gio/gio.h>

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

// Drops every held proxy whose connection is closed (coordinator first), so
// that a proxy made next gets a fresh shared connection, not the closed one
// that the other proxy would still keep alive.
void release_closed_proxies();

} // namespace vantrel
