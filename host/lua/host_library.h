// host_library.h - the host's own Lua table "vantrel": sleep and a monotonic clock
#pragma once

#include <lua.hpp>

namespace vantrel::luahost {

// Sets the global table "vantrel" with sleep(seconds) and now().
void open_host_library(lua_State *L);

} // namespace vantrel::luahost
