// speed_param.cpp - reads the MaxProportionalSpeed text as strtol does and scales it to a fraction
#include "speed_param.h"

#include <cstdlib>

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

fixed_t speed_fraction(int32_t percent)
{
	return fixed_div(fixed_from_int(percent), fixed_from_int(100));
}

} // namespace vantrel
