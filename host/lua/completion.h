// completion.h - what a name typed at the prompt may complete to: globals, keywords, table members
#pragma once

#include <string>
#include <vector>

#include <lua.hpp>

namespace vantrel::luahost {

// Completions of text, a dotted name ("vantrel.sl", "moveType.", "pri"):
// the whole text of each, sorted, with "." after a table and "(" after a
// function. Walking the name may run __index metamethods (vantrel.ptz loads
// the library); an error on the way gives no completions.
std::vector<std::string> complete_name(lua_State *L, const std::string &text);

// The part of a completion shown in a list: what follows its last "." or ":".
std::string shown_part(const std::string &completion);

} // namespace vantrel::luahost
