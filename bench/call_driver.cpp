// call_driver.cpp - one of the six functions called N times, for counting instructions under
// callgrind
//
//   vantrel-bench-calls LUA_NAME N
//
// Loads the module into the test host, makes the call twice (proxies made,
// code paged in), then N more times. Run it for N and for 2N calls: the
// difference of the instructions counted in libvantrel.so, divided by N, is
// the module's own per call, with loading and warming cancelled out.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_camera.h"
#include "bus_calls.h"
#include "test_host.h"

using namespace vantrel;
using namespace vantrel::bench;

int main(int argc, char **argv)
{
	run_on_bench_bus(argc, argv);
	if (argc != 3) {
		std::fprintf(stderr, "usage: %s LUA_NAME N\n", argv[0]);
		return 2;
	}
	const char *lua_name = argv[1];
	const long count = std::atol(argv[2]);

	ModuleCall &call = std::strcmp(lua_name, "move") == 0 ? move_call() : query_call(lua_name);
	std::string error;
	if (!load_module(&error)) {
		std::fprintf(stderr, "vantrel-bench-calls: %s\n", error.c_str());
		return 1;
	}
	if (!call.ready()) {
		std::fprintf(stderr, "vantrel-bench-calls: no function %s\n", lua_name);
		return 2;
	}

	call();
	call();
	recycle_handles();
	for (long i = 0; i < count; ++i) {
		call();
		if ((i + 1) % RECYCLE_EVERY == 0)
			recycle_handles();
	}

	const auto errors = host_errors();
	for (const std::string &e : errors)
		std::fprintf(stderr, "vantrel-bench-calls: the module misused the host: %s\n",
			     e.c_str());
	test::TestHost::instance().unload();
	return errors.empty() ? 0 : 1;
}
