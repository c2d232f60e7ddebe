// zoom.cpp - zoom limits from the resolution library and the spaced-zoom scale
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

	// A width that is a multiple of 65536 is 0 in Q16.16: no limit, not a SIGFPE.
	const fixed_t min_width = fixed_from_int(aspect.min_width);
	if (min_width == 0)
		return FIXED_FAILURE;
	return fixed_div(fixed_from_int(width), min_width);
}

bool get_spaced_zoom(int32_t view, fixed_t z, fixed_t *spaced)
{
	const fixed_t limit = get_max_zoom_with_upscaling(view);
	if (limit <= FIXED_ONE)
		return false;
	if (z == 0)
		return false;

	const fixed_t n = fixed_div(limit, fixed_sub(FIXED_ONE, limit));
	const fixed_t k = fixed_div(fixed_sub(FIXED_ONE, z), z);
	const fixed_t s = fixed_mul(n, k);
	if (s < 0)
		return false;

	*spaced = s;
	return true;
}

fixed_t get_zoom_factor(fixed_t limit, fixed_t s)
{
	// With s in 0..FIXED_ONE and limit > FIXED_ONE, d is at least 2.
	const fixed_t q = fixed_div(s, limit);
	const fixed_t d = fixed_add(fixed_sub(FIXED_ONE, s), q);
	return fixed_div(FIXED_ONE, d);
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

	double factor = -1.0;
	const int32_t stream_width = get_view_area_width(view);
	if (stream_width > 0) {
		int32_t width;
		int32_t height;
		get_max_resolution(&width, &height, view);
		const fixed_t divisor = fixed_from_int(stream_width);
		if (divisor != 0)
			factor = fixed_to_double(fixed_div(fixed_from_int(width), divisor));
	}
	return lua_env_allocate_double(lua_env, factor);
}

} // namespace vantrel
