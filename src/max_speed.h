// max_speed.h - the highest proportional speed a view area allows, from its camera parameter
#pragma once

#include <cstdint>

#include "lua_env.h"

namespace vantrel {

// strtol in base 10 with the results of a 32-bit long, whatever the target's long is.
int32_t parse_param_int(const char *text);

lua_env_value_t orbVantrel_glue_get_max_speed(lua_env_t lua_env, const lua_env_value_t *handles);

} // namespace vantrel
