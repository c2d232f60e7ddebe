// fuzz_standins.h - the platform as a fuzz target drives it: values the next call reads
//
// The targets compile the module's sources they exercise directly and link
// these definitions of the platform symbols those sources reference. Each
// target sets the fields before it calls into the module.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel::fuzz {

struct Platform {
	int32_t view = 1;      // what lua_env_get_handle_int answers
	int32_t max_width = 0; // get_max_resolution
	int32_t max_height = 0;
	int32_t min_width = 0;          // get_minimum_resolution_aspect, second member
	int32_t stream_width = -1;      // get_view_area_width
	std::string param_text;         // cli_getCustomParam answers a copy of it
	int32_t param_error = 0;        // and writes this error word
	double last_double = 0.0;       // last value given to lua_env_allocate_double
	uint32_t doubles_allocated = 0; // wraps over a long run, as unsigned may
	volatile int32_t sink = 0;      // where a target puts results it only computes
};

extern Platform platform;

} // namespace vantrel::fuzz
