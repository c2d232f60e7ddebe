// prompt.h - the interactive prompt of vantrel-host
#pragma once

#include <lua.hpp>

namespace vantrel::luahost {

// The read-eval-print loop, until the end of input or a signal that ends the
// host. On a terminal: readline line editing, tab completion of globals and
// of table members (moveType., vantrel., vantrel.ptz.), the history in
// ~/.vantrel_history, and Ctrl-C cancelling the line being typed. Otherwise
// plain lines from standard input. Results are printed with the contents of
// tables; GLib's default main context runs while it waits for input.
void run_prompt(lua_State *L);

} // namespace vantrel::luahost
