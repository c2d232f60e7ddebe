// lua_host.h - the workstation's Lua environment host: a real Lua 5.4 state over the environment
//
// A module registers enumerations and functions through the lua_env_* calls,
// which the host's Environment serves and checks; the host then publishes
// each enumeration as a global table of its members and each function as a
// global whose arguments are checked against the registered types before the
// module's callback runs. One host serves the process at a time.
#pragma once

#include <string>

#include <lua.hpp>

#include "environment.h"

namespace vantrel::luahost {

class LuaHost
{
public:
	LuaHost();
	~LuaHost();

	LuaHost(const LuaHost &) = delete;
	LuaHost &operator=(const LuaHost &) = delete;

	// Opens the Lua state with the standard libraries and the host's own
	// "vantrel" table, and makes the host's environment the one the
	// lua_env_* calls reach.
	bool open(std::string *error);
	// Closes the Lua state (running its finalizers); the registrations stay.
	void close();
	lua_State *state() const { return L_; }

	Environment &environment() { return environment_; }
	const Environment &environment() const { return environment_; }

	// Makes the globals of every registered enumeration and function and ends
	// the registration; adds a fault and gives false if a name is taken or
	// there were faults before. Each function's global checks its arguments,
	// calls Environment::invoke and gives the result to Lua (nothing, a
	// number or a sequence), or raises an error naming the misuse when the
	// module misused the host.
	bool publish();

private:
	lua_State *L_ = nullptr;
	Environment environment_;
};

} // namespace vantrel::luahost
