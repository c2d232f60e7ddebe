// lua_runner.cpp - chunks, scripts and the prompt: protected calls with tracebacks and Ctrl-C
#include "lua_runner.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

#include "main_context.h"

namespace vantrel::luahost {

namespace {

const char *program_name = "vantrel-host";
lua_State *running_state = nullptr;

/*
 * Ctrl-C while Lua runs stops the running chunk, as in the lua program: the
 * signal handler sets a hook that raises "interrupted!" at the next Lua
 * instruction, and ends a sleep that is in progress.
 */
void stop_hook(lua_State *L, lua_Debug *)
{
	lua_sethook(L, nullptr, 0, 0);
	luaL_error(L, "interrupted!");
}

void on_interrupt(int signal_number)
{
	std::signal(signal_number, SIG_DFL);
	request_interrupt();
	lua_sethook(running_state, stop_hook,
		    LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT, 1);
}

int message_handler(lua_State *L)
{
	const char *message = lua_tostring(L, 1);
	if (!message) {
		if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
			return 1;
		message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
	}
	luaL_traceback(L, L, message, 1);
	return 1;
}

int protected_call(lua_State *L, int arguments, int results)
{
	const int base = lua_gettop(L) - arguments;
	lua_pushcfunction(L, message_handler);
	lua_insert(L, base);

	clear_interrupt();
	running_state = L;
	struct sigaction action = {};
	struct sigaction previous = {};
	action.sa_handler = on_interrupt;
	sigemptyset(&action.sa_mask);
	sigaction(SIGINT, &action, &previous);
	const int status = lua_pcall(L, arguments, results, base);
	sigaction(SIGINT, &previous, nullptr);
	lua_sethook(L, nullptr, 0, 0);
	running_state = nullptr;

	lua_remove(L, base);
	return status;
}

void message(const char *name, const char *text)
{
	if (name)
		std::fprintf(stderr, "%s: ", name);
	std::fprintf(stderr, "%s\n", text);
	std::fflush(stderr);
}

// Prints the error on top of the stack, if any; true when status is LUA_OK.
bool report(lua_State *L, int status, const char *name = program_name)
{
	if (status == LUA_OK)
		return true;
	const char *text = lua_tostring(L, -1);
	message(name, text ? text : "(error object is not a string)");
	lua_pop(L, 1);
	return false;
}

/* Input for the prompt */

bool stdin_is_tty()
{
	return isatty(STDIN_FILENO) != 0;
}

int readline_event()
{
	pump_main_context();
	return 0;
}

// Plain line input from a pipe or file, with the main context running while
// nothing has arrived.
class PlainReader
{
public:
	bool read_line(const char *prompt, std::string *line)
	{
		std::fputs(prompt, stdout);
		std::fflush(stdout);
		for (;;) {
			const size_t end = buffer_.find('\n');
			if (end != std::string::npos) {
				*line = buffer_.substr(0, end);
				buffer_.erase(0, end + 1);
				return true;
			}
			if (eof_) {
				if (buffer_.empty())
					return false;
				*line = buffer_;
				buffer_.clear();
				return true;
			}
			fill();
		}
	}

private:
	void fill()
	{
		struct pollfd input = { STDIN_FILENO, POLLIN, 0 };
		const int ready = poll(&input, 1, 100);
		pump_main_context();
		if (ready <= 0)
			return;
		char chunk[4096];
		const ssize_t count = read(STDIN_FILENO, chunk, sizeof(chunk));
		if (count > 0)
			buffer_.append(chunk, static_cast<size_t>(count));
		else if (count == 0 || errno != EINTR)
			eof_ = true;
	}

	std::string buffer_;
	bool eof_ = false;
};

PlainReader plain_reader;

const char *prompt_text(lua_State *L, bool first)
{
	lua_getglobal(L, first ? "_PROMPT" : "_PROMPT2");
	const char *text = lua_tostring(L, -1);
	lua_pop(L, 1);
	// The global may be collected once popped: copy what it says.
	static std::string kept;
	kept = text ? text : first ? "> " : ">> ";
	return kept.c_str();
}

bool read_line(lua_State *L, bool first, std::string *line)
{
	const char *prompt = prompt_text(L, first);
	if (!stdin_is_tty())
		return plain_reader.read_line(prompt, line);

	char *text = readline(prompt);
	if (!text)
		return false;
	*line = text;
	std::free(text);
	return true;
}

bool incomplete(lua_State *L, int status)
{
	if (status != LUA_ERRSYNTAX)
		return false;
	size_t length;
	const char *text = lua_tolstring(L, -1, &length);
	const char mark[] = "<eof>";
	const size_t mark_length = sizeof(mark) - 1;
	return length >= mark_length && std::strcmp(text + length - mark_length, mark) == 0;
}

// Compiles the next statement or expression typed at the prompt. Pushes the
// chunk (or the error) and gives its status; -1 at the end of the input.
int load_statement(lua_State *L)
{
	std::string line;
	if (!read_line(L, true, &line))
		return -1;
	if (!line.empty() && line[0] == '=')
		line = "return " + line.substr(1);

	// An expression first, so that "1 + 1" prints 2.
	const std::string expression = "return " + line + ";";
	if (luaL_loadbuffer(L, expression.data(), expression.size(), "=stdin") == LUA_OK) {
		if (stdin_is_tty() && !line.empty())
			add_history(line.c_str());
		return LUA_OK;
	}
	lua_pop(L, 1);

	std::string chunk = line;
	for (;;) {
		const int status = luaL_loadbuffer(L, chunk.data(), chunk.size(), "=stdin");
		if (!incomplete(L, status)) {
			if (stdin_is_tty() && !chunk.empty())
				add_history(chunk.c_str());
			return status;
		}
		lua_pop(L, 1);
		if (!read_line(L, false, &line)) {
			// End of input inside a statement: report it as Lua would.
			return luaL_loadbuffer(L, chunk.data(), chunk.size(), "=stdin");
		}
		chunk += "\n" + line;
	}
}

void print_results(lua_State *L)
{
	const int count = lua_gettop(L);
	if (count == 0)
		return;
	luaL_checkstack(L, LUA_MINSTACK, "too many results to print");
	lua_getglobal(L, "print");
	lua_insert(L, 1);
	if (lua_pcall(L, count, 0, 0) != LUA_OK) {
		const char *text
			= lua_pushfstring(L, "error calling 'print' (%s)", lua_tostring(L, -1));
		message(program_name, text);
		lua_pop(L, 2);
	}
}

} // namespace

void set_program_name(const char *name)
{
	program_name = name;
}

void create_arg_table(lua_State *L, const std::vector<std::string> &argv, size_t script)
{
	if (script >= argv.size())
		script = 0;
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
	return report(L, status);
}

bool run_require(lua_State *L, const std::string &name)
{
	lua_getglobal(L, "require");
	lua_pushstring(L, name.c_str());
	const int status = protected_call(L, 1, 1);
	if (status == LUA_OK)
		lua_setglobal(L, name.c_str());
	return report(L, status);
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
	const bool ok = report(L, status);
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
	path += current ? current : "";
	lua_pop(L, 1);
	lua_pushstring(L, path.c_str());
	lua_setfield(L, -2, "path");
	lua_pop(L, 1);
}

void run_prompt(lua_State *L)
{
	if (stdin_is_tty()) {
		rl_readline_name = "vantrel-host";
		rl_event_hook = readline_event;
	}

	int status;
	while ((status = load_statement(L)) != -1) {
		if (status == LUA_OK)
			status = protected_call(L, 0, LUA_MULTRET);
		if (status == LUA_OK)
			print_results(L);
		else
			report(L, status, nullptr);
		lua_settop(L, 0);
	}
	lua_settop(L, 0);
	std::fputs("\n", stdout);
	std::fflush(stdout);
}

} // namespace vantrel::luahost
