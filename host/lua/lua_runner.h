// lua_runner.h - running chunks and scripts the way the lua program does
#pragma once

#include <string>
#include <vector>

#include <lua.hpp>

namespace vantrel::luahost {

// Name put before messages on standard error ("vantrel-host").
void set_program_name(const char *name);
const char *program_name();

// Calls the function below the arguments on top of the stack, as lua_pcall
// does, with a traceback added to an error; signals reach the chunk while it
// runs (exit_watch.h).
int protected_call(lua_State *L, int arguments, int results);

// "name: text" (or the text alone for a null name) on standard error.
void print_message(const char *name, const char *text);
// Prints the error on top of the stack and pops it, unless status is LUA_OK;
// true when it is.
bool report(lua_State *L, int status, const char *name);

// The global "arg": argv[script] at 0, the script's arguments at 1.., the
// program and its options at negative indices. script == argv.size() means
// there is no script (arg[0] is then the program).
void create_arg_table(lua_State *L, const std::vector<std::string> &argv, size_t script);

// Each prints the error with its traceback on standard error and gives false
// when the chunk fails.
bool run_string(lua_State *L, const std::string &chunk, const char *name);
bool run_require(lua_State *L, const std::string &name);
// Runs the file (standard input for "-" or an empty path) with the given
// arguments as "...".
bool run_script(lua_State *L, const std::string &path, const std::vector<std::string> &args);

// Puts dirs (each with ?.lua and ?/init.lua) in front of package.path.
void prepend_package_path(lua_State *L, const std::vector<std::string> &dirs);

} // namespace vantrel::luahost
