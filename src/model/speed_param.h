// speed_param.h - the speed parameter's text and the fraction it stands for
#pragma once

#include <cstdint>

#include "fixed_point.h"

namespace vantrel {

// strtol in base 10 with the results of a 32-bit long, whatever the target's long is.
int32_t parse_param_int(const char *text);

// A percentage as a fraction (50 gives 0.5), rounded to Q16.16 as fixed_div rounds. Only the
// low 16 bits of the percentage enter Q16.16.
fixed_t speed_fraction(int32_t percent);

} // namespace vantrel
