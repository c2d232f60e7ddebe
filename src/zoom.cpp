// zoom.cpp - zoom limits from the resolution library and the stream width, handed to Lua
#include "zoom.h"

#include "resolution.h"
#include "stream_width.h"

namespace vantrel {

fixed_t get_max_zoom_with_upscaling(int32_t view)
{
	resolution_aspect_t aspect; // filled by the library
	get_minimum_resolution_aspect(&aspect, view);
	if (aspect.min_width == 0)
		return FIXED_FAILURE;

	int32_t width;
	int32_t height;
	get_max_resolution(&width, &height, view);
	return zoom_limit(width, aspect.min_width);
}

bool get_spaced_zoom(int32_t view, fixed_t z, fixed_t *spaced)
{
	return spaced_zoom(get_max_zoom_with_upscaling(view), z, spaced);
}

lua_env_value_t orbVantrel_glue_get_max_zoom_with_upscaling(lua_env_t lua_env,
							    const lua_env_value_t *handles)
{
	const int32_t view = lua_env_get_handle_int(lua_env, handles[0]);
	return lua_env_allocate_double(lua_env, fixed_to_double(get_max_zoom_with_upscaling(view)));
}

lua_env_value_t orbVantrel_glue_get_max_zoom_without_upscaling(lua_env_t lua_env,
							       const lua_env_value_t *handles)
{
	const int32_t view = lua_env_get_handle_int(lua_env, handles[0]);

	// A stream width that is 0 in Q16.16 gives FIXED_FAILURE, which is -1.0 too.
	double factor = -1.0;
	const int32_t stream_width = get_view_area_width(view);
	if (stream_width > 0) {
		int32_t width;
		int32_t height;
		get_max_resolution(&width, &height, view);
		factor = fixed_to_double(zoom_limit(width, stream_width));
	}
	return lua_env_allocate_double(lua_env, factor);
}

} // namespace vantrel
