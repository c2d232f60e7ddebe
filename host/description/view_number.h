// view_number.h - a view area number as text, wherever one arrives: an object path, camera=N
#pragma once

#include <cstdint>
#include <string>

namespace vantrel::description {

// text as "%d" writes a view area number, as the module formats it in the
// coordinator's object paths and the streamer's camera=N: decimal digits, no
// sign, no leading zero (but "0" itself), at most 2147483647. Anything else,
// "01" and "+1" too, is no view area number: false, *view untouched.
bool parse_view_number(const std::string &text, int32_t *view);

} // namespace vantrel::description
