// host_library.h - the host's own Lua table "vantrel": sleep, a monotonic clock, the PTZ library
#pragma once

#include <lua.hpp>

namespace vantrel::luahost {

// Sets the global table "vantrel" with sleep(seconds) and now(); vantrel.ptz
// is require("vantrel.ptz"), loaded when first used.
void open_host_library(lua_State *L);

} // namespace vantrel::luahost
