// max_speed.cpp - reads PTZ.Various.V<n>.MaxProportionalSpeed and hands it back as a fraction
#include "max_speed.h"

#include <cstdlib>

#include <syslog.h>

#include <glib.h>

#include "fixed_point.h"
#include "module_state.h"
#include "param.h"

namespace vantrel {

int32_t parse_param_int(const char *text)
{
	const long value = std::strtol(text, nullptr, 10);
	if (value > INT32_MAX)
		return INT32_MAX;
	if (value < INT32_MIN)
		return INT32_MIN;
	return static_cast<int32_t>(value);
}

lua_env_value_t orbVantrel_glue_get_max_speed(lua_env_t lua_env, const lua_env_value_t *handles)
{
	const int32_t view = lua_env_get_handle_int(lua_env, handles[0]);

	char name[64];
	g_snprintf(name, sizeof(name), "PTZ.Various.V%d.MaxProportionalSpeed", view);

	cli_resetOptions(&module_state.param_options);
	int32_t error; // the library writes it on every call
	char *text = cli_getCustomParam(name, &module_state.param_options, &error);
	if (error != 0) {
		syslog(LOG_WARNING, "Failed to get parameter %s", name);
		std::free(text);
		return lua_env_allocate_double(lua_env, -1.0);
	}

	const int32_t percent = parse_param_int(text);
	std::free(text);

	const fixed_t fraction = fixed_div(fixed_from_int(percent), fixed_from_int(100));
	return lua_env_allocate_double(lua_env, fixed_to_double(fraction));
}

} // namespace vantrel
