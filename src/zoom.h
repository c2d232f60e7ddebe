// zoom.h - the zoom limits of a view area and its spaced zoom, from the resolution library
#pragma once

#include <cstdint>

#include "fixed_point.h"
#include "lua_env.h"
#include "zoom_model.h"

namespace vantrel {

// Largest zoom factor with upscaling, or FIXED_FAILURE when no limit is known.
fixed_t get_max_zoom_with_upscaling(int32_t view);

// Spaced zoom of zoom factor z under the view area's limit (spaced_zoom); false on failure.
bool get_spaced_zoom(int32_t view, fixed_t z, fixed_t *spaced);

lua_env_value_t orbVantrel_glue_get_max_zoom_with_upscaling(lua_env_t lua_env,
							    const lua_env_value_t *handles);
lua_env_value_t orbVantrel_glue_get_max_zoom_without_upscaling(lua_env_t lua_env,
							       const lua_env_value_t *handles);

} // namespace vantrel
