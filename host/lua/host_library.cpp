// host_library.cpp - vantrel.sleep and vantrel.now for scripts that wait and time themselves
#include "host_library.h"

#include "lua_host.h"
#include "main_context.h"

namespace vantrel::luahost {

namespace {

// vantrel.sleep(seconds): waits while GLib's default main context runs.
int l_sleep(lua_State *L)
{
	const lua_Number seconds = luaL_checknumber(L, 1);
	luaL_argcheck(L, seconds >= 0, 1, "non-negative number expected");
	if (lua_gettop(L) > 1)
		return luaL_typeerror(L, 2, "no value");
	sleep_main_context(seconds);
	if (LuaHost *host = LuaHost::current())
		host->after_call();
	return 0;
}

// vantrel.now(): seconds of the monotonic clock, for measuring intervals.
int l_now(lua_State *L)
{
	if (lua_gettop(L) > 0)
		return luaL_typeerror(L, 1, "no value");
	lua_pushnumber(L, monotonic_seconds());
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
	lua_setglobal(L, "vantrel");
}

} // namespace vantrel::luahost
