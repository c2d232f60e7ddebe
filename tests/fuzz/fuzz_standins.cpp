// fuzz_standins.cpp - platform symbols for the fuzz targets, answering from fuzz::platform
#include "fuzz_standins.h"

#include <cstdlib>
#include <cstring>

#include "fixed_table.h"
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

const double fx_xtod_tab[33] = {
	0x1p-0,  0x1p-1,  0x1p-2,  0x1p-3,  0x1p-4,  0x1p-5,  0x1p-6,  0x1p-7,  0x1p-8,
	0x1p-9,  0x1p-10, 0x1p-11, 0x1p-12, 0x1p-13, 0x1p-14, 0x1p-15, 0x1p-16, 0x1p-17,
	0x1p-18, 0x1p-19, 0x1p-20, 0x1p-21, 0x1p-22, 0x1p-23, 0x1p-24, 0x1p-25, 0x1p-26,
	0x1p-27, 0x1p-28, 0x1p-29, 0x1p-30, 0x1p-31, 0x1p-32,
};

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
