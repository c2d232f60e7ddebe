// json_writer.h - the workstation's one way to write JSON text: strings, numbers, pairs
//
// Every record and the live page write their JSON with these. A number that
// is not finite (NaN, an infinity) is written null, whichever form is asked.
#pragma once

#include <string>

namespace vantrel::json {

// text as a JSON string, quotes included: ", \ and control characters escaped,
// other bytes as they are (UTF-8 passes through).
std::string json_string(const std::string &text);

// The shortest text that reads back as v (std::to_chars).
std::string json_number(double v);
// v to this many significant digits (printf's %.*g).
std::string json_significant(double v, int digits);
// v with this many digits after the point (printf's %.*f).
std::string json_fixed(double v, int decimals);

// [a,b] of two json_number()s.
std::string json_pair(double a, double b);

} // namespace vantrel::json
