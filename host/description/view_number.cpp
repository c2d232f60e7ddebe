// view_number.cpp - the one reading of a view area number given as text
#include "view_number.h"

namespace vantrel::description {

bool parse_view_number(const std::string &text, int32_t *view)
{
	if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0'))
		return false;
	int64_t value = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			return false;
		value = value * 10 + (c - '0');
	}
	if (value > INT32_MAX)
		return false;
	*view = static_cast<int32_t>(value);
	return true;
}

} // namespace vantrel::description
