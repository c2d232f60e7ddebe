// module_bench.cpp - wall time of the module's calls, each bus function paired with the bare call
//
//   vantrel-bench [--rounds=R] [--hot=N] [--gap-calls=M] [--gap-ms=G] [--local=L] [--switch=S]
//
// Runs on the private bus of vantrel-bench-bus (started for it when needed)
// and prints "round KEY VALUE" lines. Every round measures everything once,
// in this order, so that a change of the machine's load falls on all of it:
//
//   time.hot.<f>.*     N groups of three calls back to back: through the
//                      module, bare, through a kept proxy, in an order that
//                      goes through all six permutations. Per round: the
//                      median of the per-group ratios module / bare and
//                      proxy / bare, of the ratio of this process's CPU time
//                      (cpu_module_over_bare), and the median time of each route.
//   time.gap.<f>.*     M pairs of a call through the module and a bare call,
//                      each after G ms with nothing to do but the main
//                      context (as a 10 Hz loop sees it), the same figures.
//   time.local.<f>.ns  the functions without a bus call: L calls, per call.
//   time.switch.*      S pairs: a move that names the other view area than
//                      the move before (the module makes a new proxy), and
//                      a bare call through a proxy made for it.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <time.h>

#include <glib.h>

#include "bench_camera.h"
#include "bus_calls.h"
#include "glib_ptr.h"
#include "rounds.h"
#include "routes.h"

using namespace vantrel;
using namespace vantrel::bench;

namespace {

using Clock = std::chrono::steady_clock;

template <typename F> double nanoseconds_of(F &&f)
{
	const auto begin = Clock::now();
	f();
	return std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
}

// The test host's records are cleared outside the timed parts, before they
// hold CLEAR_RECORDS_EVERY calls.
class Recycler
{
public:
	void add(int calls)
	{
		count_ += calls;
		if (count_ >= CLEAR_RECORDS_EVERY) {
			clear_records();
			count_ = 0;
		}
	}

private:
	int count_ = 0;
};

Recycler recycler;
bool calls_ok = true;

// Waits with nothing to do but what GLib's default main context has, as a
// host does while its script sleeps.
void idle_for(long ms)
{
	bool done = false;
	UniqueGSource timer(g_timeout_source_new(static_cast<guint>(ms)));
	g_source_set_callback(
		timer.get(),
		[](gpointer flag) {
			*static_cast<bool *>(flag) = true;
			return G_SOURCE_REMOVE;
		},
		&done, nullptr);
	g_source_attach(timer.get(), nullptr);
	while (!done)
		g_main_context_iteration(nullptr, TRUE);
}

double process_cpu_ns()
{
	timespec now {};
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
	return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Groups of calls of f, one on each route: with_proxy, all three, in the
// six orders in turn; otherwise module and bare call, in both orders in
// turn. Each call follows gap_ms of idling when gap_ms > 0. Besides wall time,
// the CPU time of this process (the calling thread and GDBus's worker).
void route_groups(const BusFunction &f, const std::string &prefix, long groups, long gap_ms,
		  bool with_proxy)
{
	static const Route pair_orders[2][2]
		= { { Route::Module, Route::Bare }, { Route::Bare, Route::Module } };
	const int routes = with_proxy ? 3 : 2;
	std::vector<double> ns[3];
	std::vector<double> module_over_bare;
	std::vector<double> proxy_over_bare;
	std::vector<double> cpu_module_over_bare;
	for (long i = 0; i < groups; ++i) {
		double wall[3] = {};
		double cpu[3] = {};
		const Route *order = with_proxy ? route_order(i) : pair_orders[i % 2];
		for (int k = 0; k < routes; ++k) {
			const int route = static_cast<int>(order[k]);
			if (gap_ms > 0)
				idle_for(gap_ms);
			const double cpu_before = process_cpu_ns();
			wall[route]
				= nanoseconds_of([&] { calls_ok = f.call(order[k]) && calls_ok; });
			cpu[route] = process_cpu_ns() - cpu_before;
		}
		recycler.add(1);
		const int module = static_cast<int>(Route::Module);
		const int bare = static_cast<int>(Route::Bare);
		const int proxy = static_cast<int>(Route::KeptProxy);
		for (int route = 0; route < routes; ++route)
			ns[route].push_back(wall[route]);
		module_over_bare.push_back(wall[module] / wall[bare]);
		cpu_module_over_bare.push_back(cpu[module] / cpu[bare]);
		if (with_proxy)
			proxy_over_bare.push_back(wall[proxy] / wall[bare]);
	}
	print_round(prefix + ".module_over_bare", median(module_over_bare));
	print_round(prefix + ".cpu_module_over_bare", median(cpu_module_over_bare));
	if (with_proxy)
		print_round(prefix + ".proxy_over_bare", median(proxy_over_bare));
	for (int route = 0; route < routes; ++route)
		print_round(prefix + "." + route_name(ROUTES[route]) + ".ns", median(ns[route]));
}

void local_calls(ModuleCall &call, long calls)
{
	double total = 0;
	for (long done = 0; done < calls;) {
		const long batch = std::min<long>(calls - done, CLEAR_RECORDS_EVERY / 2);
		total += nanoseconds_of([&] {
			for (long i = 0; i < batch; ++i)
				call();
		});
		done += batch;
		clear_records();
	}
	print_round("time.local." + call.lua_name() + ".ns", total / calls);
}

void view_switches(long pairs)
{
	ModuleCall *moves[2] = { &move_call(VIEW), &move_call(OTHER_VIEW) };
	std::vector<double> module_ns;
	std::vector<double> fresh_ns;
	std::vector<double> ratios;
	for (long i = 0; i < pairs; ++i) {
		double module = 0;
		double fresh = 0;
		const auto module_part = [&] {
			module = nanoseconds_of([&] {
				(*moves[i & 1])();
				run_main_context();
			});
		};
		const auto fresh_part = [&] {
			fresh = nanoseconds_of([&] {
				calls_ok = fresh_proxy_move() && calls_ok;
				run_main_context();
			});
		};
		if (i & 2) {
			fresh_part();
			module_part();
		} else {
			module_part();
			fresh_part();
		}
		recycler.add(1);
		module_ns.push_back(module);
		fresh_ns.push_back(fresh);
		ratios.push_back(module / fresh);
	}
	// The next round's first move through view area 1 must find its proxy again.
	(*moves[0])();
	print_round("time.switch.module_over_fresh", median(ratios));
	print_round("time.switch.module.ns", median(module_ns));
	print_round("time.switch.fresh.ns", median(fresh_ns));
}

} // namespace

int main(int argc, char **argv)
{
	run_on_bench_bus(argc, argv);
	const long rounds = take_option(argc, argv, "--rounds", 9);
	const long hot = take_option(argc, argv, "--hot", 300);
	const long gap_calls = take_option(argc, argv, "--gap-calls", 10);
	const long gap_ms = take_option(argc, argv, "--gap-ms", 100);
	const long local = take_option(argc, argv, "--local", 20000);
	const long switches = take_option(argc, argv, "--switch", 100);
	if (argc != 1) {
		std::fprintf(stderr,
			     "usage: %s [--rounds=R] [--hot=N] [--gap-calls=M] [--gap-ms=G] "
			     "[--local=L] [--switch=S]\n",
			     argv[0]);
		return 2;
	}

	std::string error;
	if (!load_module(&error)) {
		std::fprintf(stderr, "vantrel-bench: %s\n", error.c_str());
		return 1;
	}
	if (!warm_all())
		return 1;
	// Hot calls until the host's tables and GLib's caches keep their size.
	for (const BusFunction &f : bus_functions())
		for (long i = 0; i < 100; ++i)
			for (Route route : ROUTES)
				calls_ok = f.call(route) && calls_ok;
	clear_records();

	for (long round = 0; round < rounds && calls_ok; ++round) {
		std::fprintf(stderr, "vantrel-bench: round %ld of %ld\n", round + 1, rounds);
		for (const BusFunction &f : bus_functions())
			route_groups(f, std::string("time.hot.") + f.lua_name, hot, 0, true);
		for (ModuleCall *call : local_functions())
			local_calls(*call, local);
		view_switches(switches);
		for (const BusFunction &f : bus_functions())
			route_groups(f, std::string("time.gap.") + f.lua_name, gap_calls, gap_ms,
				     false);
	}

	return finish_run("vantrel-bench", calls_ok);
}
