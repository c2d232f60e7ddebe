// lua_routes.cpp - wall time of Lua scripts making the same calls, batch by batch, interleaved
//
//   vantrel-bench-lua ROUNDS CALLS BASE=COMMAND NAME=COMMAND...
//
// Each COMMAND (split like a shell would) starts a script that serves lines
// "move N", "width N" and "quit" on its standard input, answering "done" on
// its standard output after N calls (bench/lua/route_loop.lua). All scripts
// are started once; each round asks every one for a batch of each kind in
// turn, the first of them moving on by one each round, so that a change of
// the machine's load falls on all. Every batch is timed here. Prints, per
// round and kind, "round lua.wall.<kind>.<name>.ns VALUE" (per call) and, for
// every route but the first, "round lua.wall.<kind>.<name>_over_<base> VALUE".
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include "glib_ptr.h"
#include "rounds.h"

using namespace vantrel;
using namespace vantrel::bench;

namespace {

constexpr const char *KINDS[] = { "move", "width" };

struct Route {
	std::string name;
	GPid pid = 0;
	FILE *in = nullptr;  // the script's standard input
	FILE *out = nullptr; // the script's standard output
};

bool start_route(const std::string &spec, Route *route)
{
	const size_t equals = spec.find('=');
	if (equals == std::string::npos) {
		std::fprintf(stderr, "vantrel-bench-lua: expected NAME=COMMAND, got '%s'\n",
			     spec.c_str());
		return false;
	}
	route->name = spec.substr(0, equals);

	gchar **words = nullptr;
	UniqueGError error;
	int in_fd = -1;
	int out_fd = -1;
	const bool parsed
		= g_shell_parse_argv(spec.c_str() + equals + 1, nullptr, &words, GErrorOut(error));
	const UniqueGStrv argv(words);
	const bool ok = parsed
		&& g_spawn_async_with_pipes(nullptr, argv.get(), nullptr, G_SPAWN_SEARCH_PATH,
					    nullptr, nullptr, &route->pid, &in_fd, &out_fd, nullptr,
					    GErrorOut(error));
	if (!ok) {
		std::fprintf(stderr, "vantrel-bench-lua: %s: %s\n", route->name.c_str(),
			     error->message);
		return false;
	}
	route->in = fdopen(in_fd, "w");
	route->out = fdopen(out_fd, "r");
	return route->in && route->out;
}

// One batch of calls, timed from the request to the answer.
bool run_batch(Route &route, const char *kind, int calls, double *seconds)
{
	const auto begin = std::chrono::steady_clock::now();
	std::fprintf(route.in, "%s %d\n", kind, calls);
	std::fflush(route.in);
	char line[64];
	if (!std::fgets(line, sizeof(line), route.out) || std::strcmp(line, "done\n") != 0) {
		std::fprintf(stderr, "vantrel-bench-lua: %s did not finish a batch of %s\n",
			     route.name.c_str(), kind);
		return false;
	}
	*seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
	return true;
}

void stop_route(Route &route)
{
	if (route.in) {
		std::fputs("quit\n", route.in);
		std::fclose(route.in);
	}
	if (route.out)
		std::fclose(route.out);
	if (route.pid > 0) {
		int status = 0;
		waitpid(route.pid, &status, 0);
		g_spawn_close_pid(route.pid);
	}
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 5) {
		std::fprintf(stderr, "usage: %s ROUNDS CALLS BASE=COMMAND NAME=COMMAND...\n",
			     argv[0]);
		return 2;
	}
	const int rounds = std::atoi(argv[1]);
	const int calls = std::atoi(argv[2]);
	if (rounds < 1 || calls < 1) {
		std::fprintf(stderr, "vantrel-bench-lua: ROUNDS and CALLS must be positive\n");
		return 2;
	}
	signal(SIGPIPE, SIG_IGN);

	std::vector<Route> routes(static_cast<size_t>(argc - 3));
	bool ok = true;
	for (size_t i = 0; ok && i < routes.size(); ++i)
		ok = start_route(argv[3 + i], &routes[i]);
	const size_t n = routes.size();

	// A first batch each, not counted: proxies made, code paged in.
	double seconds = 0;
	for (const char *kind : KINDS)
		for (Route &route : routes)
			ok = ok && run_batch(route, kind, calls, &seconds);

	for (int round = 0; ok && round < rounds; ++round) {
		for (const char *kind : KINDS) {
			std::vector<double> t(n);
			for (size_t k = 0; ok && k < n; ++k) {
				const size_t i = (static_cast<size_t>(round) + k) % n;
				ok = run_batch(routes[i], kind, calls, &t[i]);
			}
			if (!ok)
				break;
			const std::string prefix = std::string("lua.wall.") + kind + ".";
			for (size_t i = 0; i < n; ++i) {
				print_round(prefix + routes[i].name + ".ns", t[i] / calls * 1e9);
				if (i > 0)
					print_round(prefix + routes[i].name + "_over_"
							    + routes[0].name,
						    t[i] / t[0]);
			}
		}
	}

	for (Route &route : routes)
		stop_route(route);
	return ok ? 0 : 1;
}
