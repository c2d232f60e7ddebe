// bus_calls.h - the Move and GetWidthHeight messages sent without the module: the floor it is held
// to
#pragma once

#include <gio/gio.h>

namespace vantrel::bench {

// The messages the module sends for move(1, 0.25, ABS, -0.5, ABS, 3.0, ABS, 1.0)
// and getViewAreaWidth(1), built the same way (floating, handed to the call).
GVariant *move_parameters();
GVariant *width_parameters();

// g_dbus_connection_call_sync on the shared system-bus connection the
// module's proxies use, to view area 1's coordinator and to the streamer;
// the width is read from the reply, as the module reads it. False (with a
// message on stderr, once) if the call failed.
bool bare_move();
bool bare_width();

// g_dbus_proxy_call_sync through a proxy made once and kept, with the flags
// the module gives its own: what the module does, without the module.
bool kept_proxy_move();
bool kept_proxy_width();

// The move through a proxy made for the call and dropped after it: what a
// client pays that cannot keep its proxy.
bool fresh_proxy_move();

// Holds one value of each message type sent and received (Move's parameters, its
// empty reply, GetWidthHeight's parameters and reply) for the rest of the process.
// GLib frees a container type's information with the last value of that type and
// makes it again with the next; without these, whether a call finds it or makes
// it (allocating, counting instructions) depends on whether GDBus's worker thread
// still held a value of the type at that moment, which is a matter of timing.
void keep_message_types();

// Benchmarks need the private bus and its services. Unless this process
// already runs under vantrel-bench-bus (VANTREL_BENCH_BUS is set), it starts
// itself again under it, with the same arguments; returns only in the first case.
void run_on_bench_bus(int argc, char **argv);

// Starts this program again with the same arguments and name=value added to
// its environment, unless name already has that value; returns only then.
void run_with_environment(int argc, char **argv, const char *name, const char *value);

} // namespace vantrel::bench
