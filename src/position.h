// position.h - where a view area points, from the published position group
#pragma once

#include "lua_env.h"

namespace vantrel {

lua_env_value_t orbVantrel_glue_get_position(lua_env_t lua_env, const lua_env_value_t *handles);

} // namespace vantrel
