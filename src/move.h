// move.h - the move command: one Move call to the PTZ coordinator of a view area
#pragma once

#include "lua_env.h"

namespace vantrel {

lua_env_value_t orbVantrel_glue_move(lua_env_t lua_env, const lua_env_value_t *handles);

} // namespace vantrel
