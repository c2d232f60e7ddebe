// position.cpp - reads PTZ_POSITION_IS<n> and hands back pan, tilt and zoom factor
#include "position.h"

#include <cstdint>

#include <syslog.h>

#include <glib.h>

#include "fixed_point.h"
#include "group_store.h"
#include "zoom.h"

namespace vantrel {

namespace {

// Turns the published position of a view area into a Lua array of pan, tilt and zoom factor. The
// group store supplies the zoom as a step and the angles in degrees; the step becomes a fraction,
// which get_zoom_factor maps to a factor under the view area's limit. A failed read or an unusable
// value gives an empty array instead.
constexpr int32_t ZOOM_WIDEST = 1;
constexpr int32_t ZOOM_NARROWEST = 9999;

lua_env_value_t empty_array(lua_env_t lua_env)
{
	return lua_env_allocate_array(lua_env, "core.double", nullptr, 0);
}

} // namespace

lua_env_value_t orbVantrel_glue_get_position(lua_env_t lua_env, const lua_env_value_t *handles)
{
	const int32_t view = lua_env_get_handle_int(lua_env, handles[0]);

	char group[32];
	g_snprintf(group, sizeof(group), "PTZ_POSITION_IS%d", view);

	int32_t zoom = 0;
	float tilt = 0.0F;
	float pan = 0.0F;
	sc_entry_t zoom_entry = { "ZOOM_QUELM", 4, &zoom, 0 };
	sc_entry_t tilt_entry = { "TILT_DEG", 4, &tilt, 0 };
	sc_entry_t pan_entry = { "PAN_DEG", 4, &pan, 0 };
	sc_entry_t *entries[] = { &zoom_entry, &tilt_entry, &pan_entry, nullptr };

	// All three entries must be read. A partial result would pass off an initial 0 as a position.
	if (sc_get_group(group, entries, 0) != 3) {
		syslog(LOG_WARNING, "Could not read ptz parameters.");
		return empty_array(lua_env);
	}
	if (zoom < ZOOM_WIDEST || zoom > ZOOM_NARROWEST)
		return empty_array(lua_env);

	const fixed_t limit = get_max_zoom_with_upscaling(view);
	// FIXED_FAILURE is negative and ends here too. Above 1.0, the divisor in get_zoom_factor stays
	// positive.
	if (limit <= FIXED_ONE)
		return empty_array(lua_env);

	// Step 1 gives 0 and step 9999 gives 1.0. Step 5000 gives 4999/9998 = 0.5, which under a limit
	// of 6.0 is a factor of 1/(0.5 + 0.5/6), about 1.71.
	const fixed_t spaced = fixed_div(fixed_from_int(zoom - ZOOM_WIDEST),
					 fixed_from_int(ZOOM_NARROWEST - ZOOM_WIDEST));
	const double factor = fixed_to_double(get_zoom_factor(limit, spaced));
	if (factor < 0)
		return empty_array(lua_env);

	lua_env_array_t *array = lua_env_create_array(3);
	// Half a turn is 1.0, so 90 degrees become 0.5.
	array->slots[0] = lua_env_allocate_double(lua_env, static_cast<double>(pan) / 180.0);
	array->slots[1] = lua_env_allocate_double(lua_env, static_cast<double>(tilt) / 180.0);
	array->slots[2] = lua_env_allocate_double(lua_env, factor);
	return lua_env_allocate_array(lua_env, "core.double", array, 0);
}

} // namespace vantrel
