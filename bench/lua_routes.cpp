// lua_routes.cpp - times two Lua scripts making the same calls, batch by batch, interleaved
//
//   vantrel-bench-lua ROUNDS CALLS NAME=COMMAND NAME=COMMAND
//
// Each COMMAND (split like a shell would) starts a script that serves lines
// "move N", "width N" and "quit" on its standard input, answering "done" on
// its standard output after N calls. Both scripts are started once and asked
// for a batch in turn, the first of the two swapping each round, so that a
// change of the machine's load falls on both; every batch is timed here.
// Prints, per call kind, the median wall time per call of each route and the
// median of the per-round ratios, as "lua.<kind>.<name>_ns VALUE" lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

namespace {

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

	gchar **argv = nullptr;
	GError *error = nullptr;
	int in_fd = -1;
	int out_fd = -1;
	const bool ok = g_shell_parse_argv(spec.c_str() + equals + 1, nullptr, &argv, &error)
		&& g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr,
					    nullptr, &route->pid, &in_fd, &out_fd, nullptr, &error);
	g_strfreev(argv);
	if (!ok) {
		std::fprintf(stderr, "vantrel-bench-lua: %s: %s\n", route->name.c_str(),
			     error->message);
		g_error_free(error);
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

double median(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	const size_t n = values.size();
	return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 5) {
		std::fprintf(stderr, "usage: %s ROUNDS CALLS NAME=COMMAND NAME=COMMAND\n", argv[0]);
		return 2;
	}
	const int rounds = std::atoi(argv[1]);
	const int calls = std::atoi(argv[2]);
	if (rounds < 1 || calls < 1) {
		std::fprintf(stderr, "vantrel-bench-lua: ROUNDS and CALLS must be positive\n");
		return 2;
	}
	signal(SIGPIPE, SIG_IGN);

	Route routes[2];
	bool ok = start_route(argv[3], &routes[0]) && start_route(argv[4], &routes[1]);

	for (const char *kind : { "move", "width" }) {
		// A first batch each, not counted: proxies made, code paged in.
		double seconds = 0;
		for (Route &route : routes)
			ok = ok && run_batch(route, kind, calls, &seconds);

		std::vector<double> per_call[2];
		std::vector<double> ratios;
		for (int round = 0; ok && round < rounds; ++round) {
			double t[2] = {};
			const int first = round % 2;
			ok = run_batch(routes[first], kind, calls, &t[first])
				&& run_batch(routes[1 - first], kind, calls, &t[1 - first]);
			for (int i = 0; i < 2; ++i)
				per_call[i].push_back(t[i] / calls);
			ratios.push_back(t[0] / t[1]);
		}
		if (!ok)
			break;
		for (int i = 0; i < 2; ++i)
			std::printf("lua.%s.%s_ns %.0f\n", kind, routes[i].name.c_str(),
				    median(per_call[i]) * 1e9);
		std::printf("lua.%s.%s_over_%s %.3f\n", kind, routes[0].name.c_str(),
			    routes[1].name.c_str(), median(ratios));
	}

	for (Route &route : routes)
		stop_route(route);
	return ok ? 0 : 1;
}
