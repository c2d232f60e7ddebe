// json_writer.cpp - JSON strings and numbers, non-finite numbers as null
#include "json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vantrel::json {

namespace {

// printf's text of v to precision, %.*f when fixed, else %.*g; null when not finite.
std::string printed(bool fixed, int precision, double v)
{
	if (!std::isfinite(v))
		return "null";
	char text[352]; // %.*f of the largest double with a few decimals
	const int n = fixed ? std::snprintf(text, sizeof(text), "%.*f", precision, v)
			    : std::snprintf(text, sizeof(text), "%.*g", precision, v);
	return n > 0 && static_cast<size_t>(n) < sizeof(text) ? std::string(text, n) : "null";
}

} // namespace

std::string json_number(double v)
{
	if (!std::isfinite(v))
		return "null";
	char buffer[32];
	auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), v);
	return ec == std::errc() ? std::string(buffer, end) : "null";
}

std::string json_string(const std::string &text)
{
	std::string out = "\"";
	for (unsigned char c : text) {
		switch (c) {
		case '"':
			out += "\\\"";
			break;
		case '\\':
			out += "\\\\";
			break;
		case '\n':
			out += "\\n";
			break;
		case '\r':
			out += "\\r";
			break;
		case '\t':
			out += "\\t";
			break;
		default:
			if (c < 0x20) {
				char escaped[8];
				std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
				out += escaped;
			} else {
				out += static_cast<char>(c);
			}
		}
	}
	return out + "\"";
}

std::string json_significant(double v, int digits)
{
	return printed(false, digits, v);
}

std::string json_fixed(double v, int decimals)
{
	return printed(true, decimals, v);
}

std::string json_pair(double a, double b)
{
	return "[" + json_number(a) + "," + json_number(b) + "]";
}

} // namespace vantrel::json
