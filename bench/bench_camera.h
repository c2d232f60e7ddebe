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

// One Lua function with fixed arguments, called as the camera's host calls
// it: the registered callback with the environment and a ready handle list.
class ModuleCall
{
public:
	ModuleCall(const char *lua_name, std::vector<test::Arg> args);
	~ModuleCall();

	ModuleCall(const ModuleCall &) = delete;
	ModuleCall &operator=(const ModuleCall &) = delete;

	lua_env_value_t operator()() const { return callback_(env_, handles_.data()); }

	const std::string &lua_name() const { return lua_name_; }
	// The registered callback was found and every argument handle made.
	bool ready() const { return callback_ != nullptr; }

	// Finds the callback and makes the argument handles again (after a load
	// or a clear of the host's handle table).
	void make_handles();

private:
	std::string lua_name_;
	std::vector<test::Arg> args_;
	lua_env_callback_t callback_ = nullptr;
	lua_env_t env_ = 0;
	std::vector<lua_env_value_t> handles_;
};

// The six functions with the arguments the benchmarks give them; "move" is
// move(1, 0.25, ABS, -0.5, ABS, 3.0, ABS, 1.0), an absolute move with zoom.
ModuleCall &move_call(int32_t view = VIEW);
ModuleCall &query_call(const char *lua_name);

// Every result handle stays in the test host's table until it is cleared;
// this clears it (with the host's call records) and remakes the argument
// handles of every ModuleCall. Cheap enough to run every RECYCLE_EVERY calls.
constexpr int RECYCLE_EVERY = 1024;
void recycle_handles();

// What the host does between two calls: lets GLib dispatch what the call
// left on the default main context (signal subscriptions of new proxies).
void run_main_context();

// The end of a benchmark program: reports any misuse of the host the module
// made and whether every call without the module succeeded, unloads the
// module, and gives main's exit status (0 when both are clean).
int finish_run(const char *program, bool calls_ok);

} // namespace vantrel::bench
