// max_speed.cpp - reads PTZ.Various.V<n>.MaxProportionalSpeed and hands it back as a fraction
#include "max_speed.h"

#include <cstdint>
#include <cstdlib>

#include <syslog.h>

#include <glib.h>

#include "fixed_point.h"
#include "param.h"
#include "speed_param.h"

namespace vantrel {

namespace {

// The parameter library's options record, kept from load to unload and reset before every read.
cli_options_t param_options;

} // namespace

lua_env_value_t orbVantrel_glue_get_max_speed(lua_env_t lua_env, const lua_env_value_t *handles)
{
	const int32_t view = lua_env_get_handle_int(lua_env, handles[0]);

	char name[64];
	g_snprintf(name, sizeof(name), "PTZ.Various.V%d.MaxProportionalSpeed", view);

	cli_resetOptions(&param_options);
	int32_t error; // the library writes it on every call
	char *text = cli_getCustomParam(name, &param_options, &error);
	if (error != 0) {
		syslog(LOG_WARNING, "Failed to get parameter %s", name);
		std::free(text);
		return lua_env_allocate_double(lua_env, -1.0);
	}

	const int32_t percent = parse_param_int(text);
	std::free(text);
	return lua_env_allocate_double(lua_env, fixed_to_double(speed_fraction(percent)));
}

} // namespace vantrel
