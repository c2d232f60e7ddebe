// bench_camera.h - the module loaded into the test host, on a camera of fixed answers, for
// benchmarks
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lua_env.h"
#include "test_host.h"

namespace vantrel::bench {

// The view areas the benchmarks use: 1920x1080 over a minimum width of 320
// (zoom limit 6.0), a maximum speed parameter and a published position.
constexpr int32_t VIEW = 1;
constexpr int32_t OTHER_VIEW = 2;

// Sets the stand-ins and loads the module into the test host. Call after the
// bus is exported and before any thread exists.
bool load_module(std::string *error);

// One Lua function with fixed arguments, called as vantrel-host calls it
// once a script's arguments are checked (Environment::call_module): handles
// made for the arguments, the registered callback, its result read, the
// handles freed. The host's work after a call (the main context run) is left
// to the benchmark (run_main_context()), as the bare calls have none.
class ModuleCall
{
public:
	ModuleCall(const char *lua_name, std::vector<test::Arg> args);
	~ModuleCall();

	ModuleCall(const ModuleCall &) = delete;
	ModuleCall &operator=(const ModuleCall &) = delete;

	// False when the module misused the host (the test host records it).
	bool operator()() const
	{
		return environment_->call_module(*function_, args_.data(),
						 static_cast<int>(args_.size()));
	}

	const std::string &lua_name() const { return lua_name_; }
	// The registered function was found.
	bool ready() const { return function_ != nullptr; }

	// Finds the registered function (after a load).
	void bind();

private:
	std::string lua_name_;
	std::vector<test::Arg> args_;
	luahost::Environment *environment_ = nullptr;
	const luahost::Function *function_ = nullptr;
};

// The six functions with the arguments the benchmarks give them; "move" is
// move(1, 0.25, ABS, -0.5, ABS, 3.0, ABS, 1.0), an absolute move with zoom.
ModuleCall &move_call(int32_t view = VIEW);
ModuleCall &query_call(const char *lua_name);

// The test host records every operation the module calls; this clears those
// records (and the unref probe's), keeping what they said of any misuse for
// finish_run(). Cheap enough to run every CLEAR_RECORDS_EVERY calls.
constexpr int CLEAR_RECORDS_EVERY = 1024;
void clear_records();

// Lets GLib dispatch what a call left on the default main context (signal
// subscriptions of new proxies), as the host does after a module call.
void run_main_context();

// The end of a benchmark program: reports any misuse of the host the module
// made and whether every call without the module succeeded, unloads the
// module, and gives main's exit status (0 when both are clean).
int finish_run(const char *program, bool calls_ok);

} // namespace vantrel::bench
