// fuzz_standins.cpp - platform symbols for the fuzz targets, answering from fuzz::platform
#include "fuzz_standins.h"

#include <cstdlib>
#include <cstring>

#include "lua_env.h"
#include "module_state.h"
#include "param.h"
#include "resolution.h"
#include "stream_width.h"

namespace vantrel::fuzz {

Platform platform;

} // namespace vantrel::fuzz

using vantrel::fuzz::platform;

namespace vantrel {

// The module's state record lives beside the entry points, which the fuzz
// targets do not link.
ModuleState module_state = { nullptr, nullptr, -1, {} };

int32_t get_view_area_width(int32_t)
{
	return platform.stream_width;
}

} // namespace vantrel

extern "C" {

int get_max_resolution(int32_t *width, int32_t *height, int32_t)
{
	*width = platform.max_width;
	*height = platform.max_height;
	return 0;
}

int get_minimum_resolution_aspect(resolution_aspect_t *aspect, int32_t)
{
	aspect->aspect = 0;
	aspect->min_width = platform.min_width;
	aspect->min_height = 0;
	aspect->reserved = 0;
	return 0;
}

void cli_resetOptions(cli_options_t *options)
{
	std::memset(options, 0, sizeof(*options));
}

char *cli_getCustomParam(const char *, cli_options_t *, int32_t *error)
{
	*error = platform.param_error;
	// Allocated as the parameter library does: the module frees it.
	char *text = static_cast<char *>(std::malloc(platform.param_text.size() + 1));
	if (text)
		std::memcpy(text, platform.param_text.c_str(), platform.param_text.size() + 1);
	return text;
}

int32_t lua_env_get_handle_int(lua_env_t, lua_env_value_t)
{
	return platform.view;
}

lua_env_value_t lua_env_allocate_double(lua_env_t, double value)
{
	platform.last_double = value;
	return static_cast<lua_env_value_t>(++platform.doubles_allocated);
}

} // extern "C"
