// call_driver.cpp - rounds of calls of one function for callgrind, each route's calls dumped apart
//
//   vantrel-bench-calls [--rounds=R] [--calls=N] [--module-only] LUA_NAME
//
// Loads the module into the test host and warms every route, with one round
// more dumped as "warm-up". Then, R times:
// for a bus function, N calls through the module, N bare calls and N calls
// through a kept proxy (in an order that goes through all six permutations),
// for the others (or with --module-only) N calls through the module. With
// --module-only one value of each message type is kept for the whole run
// (keep_message_types), so that the module's own counts are the same in every round. Under
// valgrind --tool=callgrind the counts are zeroed before each batch and
// dumped after it, labelled with the route ("module", "bare", "proxy"), so
// that each dump after the first holds exactly N calls of one route: loading,
// warming and the host's handle recycling between batches fall outside them. Outside
// valgrind the client requests do nothing.
#include <cstdio>
#include <cstring>
#include <string>

#include <valgrind/callgrind.h>

#include "bench_camera.h"
#include "bus_calls.h"
#include "rounds.h"
#include "routes.h"

using namespace vantrel::bench;

namespace {

bool take_switch(int &argc, char **argv, const char *name)
{
	for (int i = 1; i < argc; ++i) {
		if (std::strcmp(argv[i], name) != 0)
			continue;
		for (int j = i; j < argc; ++j)
			argv[j] = argv[j + 1];
		--argc;
		return true;
	}
	return false;
}

// A batch of calls, dumped under the label unless that is null.
template <typename F> void batch(const char *label, long calls, F &&call)
{
	clear_records();
	CALLGRIND_ZERO_STATS;
	for (long i = 0; i < calls; ++i)
		call();
	if (label)
		CALLGRIND_DUMP_STATS_AT(label);
}

} // namespace

int main(int argc, char **argv)
{
	run_on_bench_bus(argc, argv);
	const long rounds = take_option(argc, argv, "--rounds", 7);
	const long calls = take_option(argc, argv, "--calls", 100);
	const bool module_only = take_switch(argc, argv, "--module-only");
	if (argc != 2 || calls > CLEAR_RECORDS_EVERY) {
		std::fprintf(stderr,
			     "usage: %s [--rounds=R] [--calls=N (at most %d)] [--module-only] "
			     "LUA_NAME\n",
			     argv[0], CLEAR_RECORDS_EVERY);
		return 2;
	}
	const std::string lua_name = argv[1];

	std::string error;
	if (!load_module(&error)) {
		std::fprintf(stderr, "vantrel-bench-calls: %s\n", error.c_str());
		return 1;
	}
	const BusFunction *bus = nullptr;
	for (const BusFunction &f : bus_functions())
		if (lua_name == f.lua_name)
			bus = &f;
	ModuleCall &call = lua_name == "move" ? move_call() : query_call(lua_name.c_str());
	if (!call.ready()) {
		std::fprintf(stderr, "vantrel-bench-calls: no function %s\n", lua_name.c_str());
		return 2;
	}
	// The module's own counts are gated: GLib's type information for the messages is
	// kept, so that whether a call makes it again does not depend on GDBus's worker.
	// The whole-process runs leave GLib as a client process has it.
	if (module_only)
		keep_message_types();
	if (!warm_all())
		return 1;

	// A first round is not dumped on its own: the host's tables and GLib's
	// caches reach the size they keep from then on. What every thread did up
	// to its end is dumped as "warm-up" (the zeroing before each batch only
	// clears the thread that asks for it).
	bool ok = true;
	for (long round = -1; round < rounds; ++round) {
		if (round == 0)
			CALLGRIND_DUMP_STATS_AT("warm-up");
		const bool dumped = round >= 0;
		if (!bus || module_only) {
			batch(dumped ? "module" : nullptr, calls, [&] { call(); });
			continue;
		}
		for (int k = 0; k < 3; ++k) {
			const Route route = route_order(round + 1)[k];
			batch(dumped ? route_name(route) : nullptr, calls,
			      [&] { ok = bus->call(route) && ok; });
		}
	}

	return finish_run("vantrel-bench-calls", ok);
}
