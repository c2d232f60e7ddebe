// detections.h - vantrel.detections(view): the camera simulator's object analytics for scripts
//
// On a camera an application gets its detections from the camera's own
// analytics; on a workstation the camera simulator stands in for them and
// offers them on the bus (org.vantrel.Simulator). This is the host's side of
// that stand-in, not a function of the module.
#pragma once

#include <lua.hpp>

namespace vantrel::luahost {

// Sets detections in the table on top of the stack.
void add_detections(lua_State *L);

} // namespace vantrel::luahost
