// main_context.cpp - non-blocking and timed iterations of GLib's default main context
#include "main_context.h"

#include <cmath>
#include <csignal>
#include <cstdint>
#include <ctime>

#include <glib.h>

#include "glib_ptr.h"

namespace vantrel::luahost {

namespace {

volatile std::sig_atomic_t interrupted = 0;

// Ready work is dispatched in rounds; a source that is always ready (an idle
// that never removes itself) must not keep the host from returning to Lua.
constexpr int MAX_ROUNDS = 1000;

// A wait is split into slices so that an interrupt arriving just before the
// poll still ends it soon.
constexpr int64_t SLICE_US = 100 * 1000;

// Longest wait honoured: about 30 years, far beyond any script's need, and
// well inside the microsecond arithmetic below.
constexpr double MAX_SLEEP_SECONDS = 1e9;

gboolean set_flag(gpointer data)
{
	*static_cast<bool *>(data) = true;
	return G_SOURCE_REMOVE;
}

} // namespace

void pump_main_context()
{
	for (int i = 0; i < MAX_ROUNDS && g_main_context_iteration(nullptr, FALSE); i++) { }
}

bool sleep_main_context(double seconds)
{
	if (!(seconds > 0.0)) {
		pump_main_context();
		return !interrupted;
	}
	if (seconds > MAX_SLEEP_SECONDS)
		seconds = MAX_SLEEP_SECONDS;

	const int64_t deadline
		= g_get_monotonic_time() + static_cast<int64_t>(std::ceil(seconds * 1e6));
	for (;;) {
		if (interrupted)
			return false;
		const int64_t now = g_get_monotonic_time();
		if (now >= deadline)
			break;

		int64_t slice = deadline - now;
		if (slice > SLICE_US)
			slice = SLICE_US;
		bool fired = false;
		const UniqueGSource timeout(
			g_timeout_source_new(static_cast<guint>((slice + 999) / 1000)));
		g_source_set_callback(timeout.get(), set_flag, &fired, nullptr);
		g_source_attach(timeout.get(), nullptr);
		while (!fired && !interrupted)
			g_main_context_iteration(nullptr, TRUE);
	}
	pump_main_context();
	return !interrupted;
}

double monotonic_seconds()
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void request_interrupt()
{
	interrupted = 1;
}

void clear_interrupt()
{
	interrupted = 0;
}

bool interrupt_requested()
{
	return interrupted != 0;
}

} // namespace vantrel::luahost
