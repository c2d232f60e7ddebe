// stream_width.h - width of the stream a view area currently delivers, from the streamer service
#pragma once

#include <cstdint>

#include "lua_env.h"

namespace vantrel {

// Width in pixels, or -1 when the streamer service cannot tell.
int32_t get_view_area_width(int32_t view);

lua_env_value_t orbVantrel_glue_get_view_area_width(lua_env_t lua_env,
						    const lua_env_value_t *handles);

} // namespace vantrel
