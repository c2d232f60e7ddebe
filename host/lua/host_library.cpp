// host_library.cpp - vantrel.sleep and vantrel.now for scripts that wait and time themselves
#include "host_library.h"

#include <cstring>

#include "detections.h"
#include "environment.h"
#include "main_context.h"

namespace vantrel::luahost {

namespace {

// Errors name the function as scripts call it, also through pcall or a local.
int argument_error(lua_State *L, int arg, const char *function, const char *text)
{
	return luaL_error(L, "bad argument #%d to '%s' (%s)", arg, function, text);
}

int no_more_arguments(lua_State *L, int count, const char *function)
{
	if (lua_gettop(L) <= count)
		return 0;
	return argument_error(
		L, count + 1, function,
		lua_pushfstring(L, "no value expected, got %s", luaL_typename(L, count + 1)));
}

// vantrel.sleep(seconds): waits while GLib's default main context runs.
int l_sleep(lua_State *L)
{
	const char *const name = "vantrel.sleep";
	if (lua_type(L, 1) != LUA_TNUMBER)
		return argument_error(
			L, 1, name,
			lua_pushfstring(L, "number expected, got %s",
					lua_isnone(L, 1) ? "no value" : luaL_typename(L, 1)));
	const lua_Number seconds = lua_tonumber(L, 1);
	if (!(seconds >= 0))
		return argument_error(L, 1, name,
				      lua_pushfstring(L, "non-negative number expected, got %s",
						      luaL_tolstring(L, 1, nullptr)));
	no_more_arguments(L, 1, name);
	sleep_main_context(seconds);
	if (Environment *environment = Environment::current())
		environment->after_call();
	return 0;
}

// vantrel.now(): seconds of the monotonic clock, for measuring intervals.
int l_now(lua_State *L)
{
	no_more_arguments(L, 0, "vantrel.now");
	lua_pushnumber(L, monotonic_seconds());
	return 1;
}

// vantrel.ptz is the PTZ library, loaded on first use: require "vantrel.ptz".
int l_index(lua_State *L)
{
	const char *key = lua_tostring(L, 2);
	if (lua_type(L, 2) != LUA_TSTRING || std::strcmp(key, "ptz") != 0)
		return 0;
	lua_getglobal(L, "require");
	lua_pushliteral(L, "vantrel.ptz");
	lua_call(L, 1, 1);
	lua_pushliteral(L, "ptz");
	lua_pushvalue(L, -2);
	lua_rawset(L, 1);
	return 1;
}

const luaL_Reg host_functions[] = {
	{ "sleep", l_sleep },
	{ "now", l_now },
	{ nullptr, nullptr },
};

} // namespace

void open_host_library(lua_State *L)
{
	luaL_newlib(L, host_functions);
	lua_createtable(L, 0, 1);
	lua_pushcfunction(L, l_index);
	lua_setfield(L, -2, "__index");
	lua_setmetatable(L, -2);
	add_detections(L);
	lua_setglobal(L, "vantrel");
}

} // namespace vantrel::luahost
