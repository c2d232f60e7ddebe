// main_context.h - iterating GLib's default main context between calls and while a script sleeps
//
// GDBus finishes deferred work in the default main context: it drops the
// signal subscriptions of released proxies and reports closed connections
// there. A host that never iterates it grows with every proxy made and never
// notices that the bus went away.
#pragma once

namespace vantrel::luahost {

// Dispatches whatever is ready in the default main context, without blocking.
void pump_main_context();

// Iterates the default main context until the given number of seconds has
// passed; false when an interrupt ended the wait early.
bool sleep_main_context(double seconds);

// Seconds of the monotonic clock, with sub-microsecond resolution.
double monotonic_seconds();

// Async-signal-safe: makes a running or the next sleep_main_context() return.
void request_interrupt();
void clear_interrupt();
bool interrupt_requested();

} // namespace vantrel::luahost
