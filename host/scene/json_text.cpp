// json_text.cpp - one pass over a JSON text: its values, its strings' escapes, its integers
#include "json_text.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vantrel::scene {

namespace {

// Scans a JSON text once, without building a tree, for things the parser would let through. It
// tracks only nesting depth and whether the first value is complete; grammar, such as matching
// bracket kinds, is left to json-glib.
bool blank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

bool json_text_plain(const std::string &text, std::string *why)
{
	if (text.find('\0') != std::string::npos) {
		*why = "a NUL character in the message";
		return false;
	}
	int depth = 0;
	bool ended = false; // the first value is whole
	const size_t n = text.size();
	for (size_t i = 0; i < n; i++) {
		const char c = text[i];
		if (blank(c))
			continue;
		if (ended) {
			*why = "more than one JSON value in the message";
			return false;
		}
		if (c == '"') {
			// Stepping over the character after a backslash keeps an escaped quote from ending the
			// string, and an escaped backslash followed by u0000 from counting as a NUL.
			for (i++; i < n && text[i] != '"'; i++) {
				if (text[i] != '\\' || i + 1 >= n)
					continue;
				i++;
				if (text[i] == 'u' && text.compare(i + 1, 4, "0000") == 0) {
					*why = "a NUL character (\\u0000) in a string";
					return false;
				}
			}
		} else if (c == '{' || c == '[') {
			depth++;
			continue;
		} else if (c == '}' || c == ']') {
			depth--;
		} else if (c == '-' || (c >= '0' && c <= '9')) {
			size_t end = i;
			bool integer = true;
			while (end < n && std::strchr("+-.0123456789eE", text[end])) {
				// A point or exponent exempts the number from the limit: 1e20 passes.
				integer &= !std::strchr(".eE", text[end]);
				end++;
			}
			const std::string number = text.substr(i, end - i);
			if (integer
			    && std::fabs(std::strtod(number.c_str(), nullptr))
				    > 9007199254740992.0) {
				*why = "the integer " + number
					+ " is too large to be taken exactly";
				return false;
			}
			i = end - 1;
		} else if (c != ',' && c != ':') {
			// true, false, null
			while (i + 1 < n && text[i + 1] >= 'a' && text[i + 1] <= 'z')
				i++;
		} else {
			continue;
		}
		// In "[1,2]" the numbers end at depth 1, so only the ']' completes the value.
		ended = depth == 0;
	}
	return true;
}

} // namespace vantrel::scene
