// zoom.h - zoom limits of a view area and the mappings between zoom factor and spaced zoom
#pragma once

#include <cstdint>

#include "fixed_point.h"
#include "lua_env.h"

namespace vantrel {

// Largest zoom factor with upscaling, or FIXED_FAILURE when no limit is known.
fixed_t get_max_zoom_with_upscaling(int32_t view);

// Spaced zoom of zoom factor z, 0 at 1.0 and FIXED_ONE at the limit; false on failure.
bool get_spaced_zoom(int32_t view, fixed_t z, fixed_t *spaced);

// Zoom factor of spaced zoom s for limit L > FIXED_ONE.
fixed_t get_zoom_factor(fixed_t limit, fixed_t s);

lua_env_value_t orbVantrel_glue_get_max_zoom_with_upscaling(lua_env_t lua_env,
							    const lua_env_value_t *handles);
lua_env_value_t orbVantrel_glue_get_max_zoom_without_upscaling(lua_env_t lua_env,
							       const lua_env_value_t *handles);

} // namespace vantrel
