// micro_standins.cpp - fixed answers for what the zoom model asks outside itself, so it runs alone
#include <cstdint>

#include "lua_env.h"
#include "resolution.h"
#include "stream_width.h"

namespace {

// 1920 over 320: a zoom limit of 6.0 for every view area.
constexpr int32_t MAX_WIDTH = 1920;
constexpr int32_t MAX_HEIGHT = 1080;
constexpr int32_t MIN_WIDTH = 320;

} // namespace

extern "C" {

int get_max_resolution(int32_t *width, int32_t *height, int32_t)
{
	*width = MAX_WIDTH;
	*height = MAX_HEIGHT;
	return 0;
}

int get_minimum_resolution_aspect(resolution_aspect_t *aspect, int32_t)
{
	*aspect = { 0, MIN_WIDTH, 0, 0 };
	return 0;
}

// The glue functions of the zoom unit are linked but never called here.
int32_t lua_env_get_handle_int(lua_env_t, lua_env_value_t handle)
{
	return static_cast<int32_t>(handle);
}

lua_env_value_t lua_env_allocate_double(lua_env_t, double)
{
	return 0;
}

} // extern "C"

namespace vantrel {

int32_t get_view_area_width(int32_t)
{
	return 640;
}

} // namespace vantrel
