// lua_runner.cpp - chunks and scripts: protected calls with tracebacks, within reach of signals
#include "lua_runner.h"

#include <cstdio>

#include "exit_watch.h"

namespace vantrel::luahost {

namespace {

// Runs Lua chunks, required modules and script files, and prints their failures on standard error.
// run_string, run_require and run_script each push a function, run it through protected_call,
// which adds a traceback to errors and brackets the run with chunk_started and chunk_ended, then
// hand the status to report, which pops the error. They share the program name as message prefix.
const char *program = "vantrel-host";

int message_handler(lua_State *L)
{
	const char *message = lua_tostring(L, 1);
	if (!message) {
		// An error object whose __tostring gives a string is reported as that text, with no
		// traceback.
		if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
			return 1;
		message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
	}
	luaL_traceback(L, L, message, 1);
	return 1;
}

} // namespace

void set_program_name(const char *name)
{
	// Only the pointer is kept, so the string must outlive all later messages.
	program = name;
}

const char *program_name()
{
	return program;
}

int protected_call(lua_State *L, int arguments, int results)
{
	// With two arguments and a top of 3, the function is at index 1; the handler goes in there and
	// moves the function to 2.
	const int base = lua_gettop(L) - arguments;
	lua_pushcfunction(L, message_handler);
	lua_insert(L, base);

	chunk_started(L);
	const int status = lua_pcall(L, arguments, results, base);
	chunk_ended(L);

	lua_remove(L, base);
	return status;
}

void print_message(const char *name, const char *text)
{
	if (name)
		std::fprintf(stderr, "%s: ", name);
	std::fprintf(stderr, "%s\n", text);
	std::fflush(stderr);
}

bool report(lua_State *L, int status, const char *name)
{
	if (status == LUA_OK)
		return true;
	const char *text = lua_tostring(L, -1);
	print_message(name, text ? text : "(error object is not a string)");
	lua_pop(L, 1);
	return false;
}

void create_arg_table(lua_State *L, const std::vector<std::string> &argv, size_t script)
{
	if (script >= argv.size())
		script = 0;
	// For four entries and script 1 this is 2, giving indices -1 to 2; an empty argv gives -1,
	// hence the check below.
	const int positive = static_cast<int>(argv.size() - script - 1);
	lua_createtable(L, positive > 0 ? positive : 0, static_cast<int>(script) + 1);
	for (size_t i = 0; i < argv.size(); i++) {
		lua_pushstring(L, argv[i].c_str());
		lua_rawseti(L, -2, static_cast<lua_Integer>(i) - static_cast<lua_Integer>(script));
	}
	lua_setglobal(L, "arg");
}

bool run_string(lua_State *L, const std::string &chunk, const char *name)
{
	int status = luaL_loadbuffer(L, chunk.data(), chunk.size(), name);
	if (status == LUA_OK)
		status = protected_call(L, 0, 0);
	return report(L, status, program);
}

bool run_require(lua_State *L, const std::string &name)
{
	lua_getglobal(L, "require");
	lua_pushstring(L, name.c_str());
	const int status = protected_call(L, 1, 1);
	// A dotted name such as "a.b" becomes one global with that whole name.
	if (status == LUA_OK)
		lua_setglobal(L, name.c_str());
	return report(L, status, program);
}

bool run_script(lua_State *L, const std::string &path, const std::vector<std::string> &args)
{
	const bool from_stdin = path.empty() || path == "-";
	int status = luaL_loadfile(L, from_stdin ? nullptr : path.c_str());
	if (status == LUA_OK) {
		luaL_checkstack(L, static_cast<int>(args.size()) + LUA_MINSTACK,
				"too many arguments to script");
		for (const std::string &arg : args)
			lua_pushstring(L, arg.c_str());
		status = protected_call(L, static_cast<int>(args.size()), LUA_MULTRET);
	}
	const bool ok = report(L, status, program);
	// Drops the script's results and anything else the caller had on this stack.
	lua_settop(L, 0);
	return ok;
}

void prepend_package_path(lua_State *L, const std::vector<std::string> &dirs)
{
	std::string path;
	for (const std::string &dir : dirs)
		path += dir + "/?.lua;" + dir + "/?/init.lua;";
	if (path.empty())
		return;

	lua_getglobal(L, "package");
	if (!lua_istable(L, -1)) {
		lua_pop(L, 1);
		return;
	}
	lua_getfield(L, -1, "path");
	const char *current = lua_tostring(L, -1);
	// Copied before the pop, after which Lua may collect the string.
	path += current ? current : "";
	lua_pop(L, 1);
	lua_pushstring(L, path.c_str());
	lua_setfield(L, -2, "path");
	lua_pop(L, 1);
}

} // namespace vantrel::luahost
