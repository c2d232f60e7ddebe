// standins.h - workstation stand-ins for the camera's resolution and parameter libraries
//
// The module takes get_max_resolution, get_minimum_resolution_aspect,
// cli_resetOptions, cli_getCustomParam, sc_get_group and fx_xtod_tab from the
// process that loads it. The stand-ins define them (the vantrel_platform
// objects, linked with -rdynamic so that the module binds to them); this header
// is how a test, the workstation host or the camera description sets their
// answers. Settings and counts are kept under a lock, but calls() hands out a
// reference: read it while no other thread calls into the module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resolution.h"

namespace vantrel::standin {

// Resolution library. A view area that was never configured answers a
// maximum of 0 x 0 and a minimum record of zeros (no limit known).
void set_max_resolution(int32_t view, int32_t width, int32_t height);
void set_minimum_resolution(int32_t view, const resolution_aspect_t &aspect);
void set_minimum_width(int32_t view, int32_t min_width); // other members 0

// Parameter library. A name that was never set fails (error word 1, text null).
void set_param(const std::string &name, const std::string &value);
void set_param_failure(const std::string &name); // error word 1 and a text "" to be freed
void clear_param(const std::string &name);

// One entry of the list the last sc_get_group call was given, as it was given.
struct GroupEntry {
	std::string name;
	int32_t size;
	int32_t reserved;
};

// How often each stand-in entry was called, with what it was last given.
struct CallCounts {
	int get_max_resolution = 0;
	int get_minimum_resolution_aspect = 0;
	int cli_resetOptions = 0;
	int cli_getCustomParam = 0;
	int sc_get_group = 0;
	int32_t last_resolution_view = 0;
	std::string last_param_name;
	std::string last_group_name;
	int32_t last_group_flags = 0;
	// Whether the options record handed to cli_getCustomParam had been reset
	// by cli_resetOptions since its last use.
	bool options_were_reset = false;
	const void *last_options = nullptr; // record handed to cli_getCustomParam
	std::vector<GroupEntry> last_group_entries;
};
const CallCounts &calls();
void clear_calls();

// Whether the text cli_getCustomParam handed out last has been freed since:
// 1 yes (or no text was handed out), 0 no, -1 when this build cannot tell
// (only an AddressSanitizer build can; a leak also shows there at exit).
int last_param_text_released();

// Forgets every resolution and parameter setting and the call counts.
void reset();

} // namespace vantrel::standin
