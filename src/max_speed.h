// max_speed.h - the highest proportional speed a view area allows, from its camera parameter
#pragma once

#include "lua_env.h"

namespace vantrel {

lua_env_value_t orbVantrel_glue_get_max_speed(lua_env_t lua_env, const lua_env_value_t *handles);

} // namespace vantrel
