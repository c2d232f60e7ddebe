// json_text.h - what a JSON parser lets through that a message from a page must not hold
//
// json-glib takes the first of two values in a text, cuts strings at a NUL
// (raw or \u0000), and gives an integer beyond 64 bits as a wrong number. A
// message that json-glib accepted is checked here for those, on its text.
#pragma once

#include <string>

namespace vantrel::scene {

// True when text holds one JSON value and nothing after it but blanks, no NUL
// character in any form, and no integer literal beyond 2^53 (the integers a
// double holds exactly); false with why otherwise. Meant for a text the JSON
// parser took.
bool json_text_plain(const std::string &text, std::string *why);

} // namespace vantrel::scene
