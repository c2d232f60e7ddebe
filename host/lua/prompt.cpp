// prompt.cpp - the read-eval-print loop: readline, history, completion, Ctrl-C and shown results
#include "prompt.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

#include "completion.h"
#include "exit_watch.h"
#include "lua_runner.h"
#include "main_context.h"

namespace vantrel::luahost {

namespace {

// Lines kept in the history file.
constexpr int HISTORY_LINES = 1000;

enum class Input { Line, Cancelled, End };

bool stdin_is_tty()
{
	return isatty(STDIN_FILENO) != 0;
}

bool host_ending()
{
	return ExitWatch::ending_signal() != 0;
}

/* Showing results: tables with their contents */

// Lua, as it is mostly about Lua values: gives its arguments as text, tables
// as {1, 2, key = value}, nested ones to a depth, each at most LIMIT entries.
const char SHOW_VALUES[] = R"lua(
local LIMIT, DEPTH = 64, 4
local show
local function key_text(k, depth, seen)
	if type(k) == "string" and k:match("^[%a_][%w_]*$") then
		return k
	end
	return "[" .. show(k, depth, seen, true) .. "]"
end
local function before(a, b)
	local ta, tb = type(a), type(b)
	if ta ~= tb then
		return ta < tb
	elseif ta == "number" or ta == "string" then
		return a < b
	end
	return tostring(a) < tostring(b)
end
show = function(v, depth, seen, nested)
	if type(v) == "string" then
		return nested and string.format("%q", v) or v
	elseif type(v) ~= "table" then
		return tostring(v)
	end
	local mt = getmetatable(v)
	if mt ~= nil and (type(mt) ~= "table" or rawget(mt, "__tostring") or rawget(mt, "__name")) then
		return tostring(v)
	end
	if seen[v] or depth > DEPTH then
		return "{...}"
	end
	seen[v] = true
	local parts, n = {}, rawlen(v)
	for i = 1, math.min(n, LIMIT) do
		parts[#parts + 1] = show(rawget(v, i), depth + 1, seen, true)
	end
	local keys = {}
	for k in next, v do
		if not (math.type(k) == "integer" and k >= 1 and k <= n) then
			keys[#keys + 1] = k
		end
	end
	table.sort(keys, before)
	for _, k in ipairs(keys) do
		if #parts >= LIMIT then
			break
		end
		parts[#parts + 1] = key_text(k, depth + 1, seen) .. " = " .. show(rawget(v, k), depth + 1, seen, true)
	end
	if n + #keys > LIMIT then
		parts[#parts + 1] = "..."
	end
	seen[v] = nil
	return "{" .. table.concat(parts, ", ") .. "}"
end
return function(...)
	local values = table.pack(...)
	for i = 1, values.n do
		values[i] = show(values[i], 1, {}, false)
	end
	return table.unpack(values, 1, values.n)
end
)lua";

int show_values_ref = LUA_NOREF;

void prepare_show_values(lua_State *L)
{
	if (luaL_loadbuffer(L, SHOW_VALUES, sizeof(SHOW_VALUES) - 1, "=show") == LUA_OK
	    && lua_pcall(L, 0, 1, 0) == LUA_OK) {
		show_values_ref = luaL_ref(L, LUA_REGISTRYINDEX);
		return;
	}
	print_message(program_name(), lua_tostring(L, -1));
	lua_pop(L, 1);
}

// Prints the values on the stack as print() does, tables with their contents.
void print_results(lua_State *L)
{
	const int count = lua_gettop(L);
	if (count == 0)
		return;
	luaL_checkstack(L, LUA_MINSTACK, "too many results to print");
	if (show_values_ref != LUA_NOREF) {
		lua_rawgeti(L, LUA_REGISTRYINDEX, show_values_ref);
		lua_insert(L, 1);
		if (protected_call(L, count, count) != LUA_OK) {
			report(L, LUA_ERRRUN, nullptr);
			return;
		}
	}
	lua_getglobal(L, "print");
	lua_insert(L, 1);
	if (lua_pcall(L, count, 0, 0) != LUA_OK) {
		const char *text
			= lua_pushfstring(L, "error calling 'print' (%s)", lua_tostring(L, -1));
		print_message(program_name(), text);
		lua_pop(L, 2);
	}
}

/* History */

std::string history_file;

// The history file is kept only while it is a regular file of the user's own:
// readline follows links, so a link planted in its place would have it append
// to, truncate and change the mode of whatever it points at. Otherwise it is
// left alone, with a note; a missing file is made (0600, never through a link).
bool history_file_ours(const std::string &path, bool create)
{
	struct stat st { };
	if (lstat(path.c_str(), &st) != 0) {
		if (errno != ENOENT || !create)
			return false;
		const int fd = open(path.c_str(),
				    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd < 0)
			return false;
		close(fd);
		return true;
	}
	const char *why = S_ISLNK(st.st_mode) ? "is a symbolic link"
		: !S_ISREG(st.st_mode)        ? "is not a regular file"
		: st.st_uid != getuid()       ? "belongs to another user"
					      : nullptr;
	if (!why)
		return true;
	std::fprintf(stderr, "%s: %s %s: it is left alone and no history is kept\n", program_name(),
		     path.c_str(), why);
	return false;
}

void open_history()
{
	const char *home = std::getenv("HOME");
	if (!home || !*home)
		return;
	history_file = std::string(home) + "/.vantrel_history";
	using_history();
	stifle_history(HISTORY_LINES);
	if (!history_file_ours(history_file, true)) {
		history_file.clear();
		return;
	}
	if (read_history(history_file.c_str()) != 0)
		history_file.clear();
}

void remember(const std::string &entry)
{
	if (entry.empty())
		return;
	add_history(entry.c_str());
	// Checked again at each write: the file may have been replaced meanwhile.
	if (!history_file.empty() && !history_file_ours(history_file, false))
		history_file.clear();
	if (!history_file.empty())
		append_history(1, history_file.c_str());
}

void close_history()
{
	if (!history_file.empty() && history_file_ours(history_file, false))
		history_truncate_file(history_file.c_str(), HISTORY_LINES);
}

/* Completion */

// What readline hands out is released with free().
struct ReadlineFree {
	void operator()(char *text) const { std::free(text); }
};

lua_State *completing_state = nullptr;
std::vector<std::string> completions;
size_t next_completion = 0;

char *completion_entry(const char *, int state)
{
	if (state == 0)
		next_completion = 0;
	if (next_completion >= completions.size())
		return nullptr;
	// readline frees what it gets with free().
	return strdup(completions[next_completion++].c_str());
}

char **attempt_completion(const char *text, int, int)
{
	rl_attempted_completion_over = 1; // never file names
	rl_completion_append_character = '\0';
	try {
		completions = complete_name(completing_state, text);
	} catch (...) {
		completions.clear();
	}
	if (completions.empty())
		return nullptr;
	return rl_completion_matches(text, completion_entry);
}

// Lists only the last part of each name: "sleep(" rather than "vantrel.sleep(".
void display_matches(char **matches, int count, int)
{
	std::vector<std::string> parts;
	std::vector<char *> shown;
	int longest = 0;
	try {
		parts.reserve(static_cast<size_t>(count) + 1);
		parts.push_back(matches[0]);
		for (int i = 1; i <= count; i++) {
			parts.push_back(shown_part(matches[i]));
			longest = std::max(longest, static_cast<int>(parts.back().size()));
		}
		for (std::string &part : parts)
			shown.push_back(part.data());
		shown.push_back(nullptr);
	} catch (...) {
		return;
	}
	rl_display_match_list(shown.data(), count, longest);
	rl_forced_update_display();
}

/* Input */

bool line_cancelled = false;

// readline calls this while it waits for a key, and after a signal.
int readline_event()
{
	pump_main_context();
	if (host_ending()) {
		rl_done = 1;
	} else if (interrupt_requested()) {
		interrupt_handled();
		line_cancelled = true;
		rl_echo_signal_char(SIGINT);
		rl_done = 1;
	}
	return 0;
}

void prepare_readline(lua_State *L)
{
	rl_readline_name = "vantrel-host";
	rl_event_hook = readline_event;
	rl_signal_event_hook = readline_event;
	// The host's handlers take the signals; readline only sees their effect.
	rl_catch_signals = 0;
	completing_state = L;
	rl_attempted_completion_function = attempt_completion;
	rl_completion_display_matches_hook = display_matches;
	// Dotted names and methods are one word.
	static char breaks[] = " \t\n\"\\'`@$><=;|&{(,+-*/%^~#[]";
	rl_basic_word_break_characters = breaks;
	rl_completer_word_break_characters = breaks;
	open_history();
}

// Plain line input from a pipe or file, with the main context running while
// nothing has arrived.
class PlainReader
{
public:
	Input read_line(const char *prompt, std::string *line)
	{
		std::fputs(prompt, stdout);
		std::fflush(stdout);
		for (;;) {
			if (host_ending())
				return Input::End;
			if (interrupt_requested()) {
				interrupt_handled();
				std::fputs("\n", stdout);
				return Input::Cancelled;
			}
			const size_t end = buffer_.find('\n');
			if (end != std::string::npos) {
				*line = buffer_.substr(0, end);
				buffer_.erase(0, end + 1);
				return Input::Line;
			}
			if (eof_) {
				if (buffer_.empty())
					return Input::End;
				*line = buffer_;
				buffer_.clear();
				return Input::Line;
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

Input read_line(lua_State *L, bool first, std::string *line)
{
	const char *prompt = prompt_text(L, first);
	if (!stdin_is_tty())
		return plain_reader.read_line(prompt, line);

	line_cancelled = false;
	const std::unique_ptr<char, ReadlineFree> text(readline(prompt));
	if (host_ending() || !text)
		return Input::End;
	*line = text.get();
	return line_cancelled ? Input::Cancelled : Input::Line;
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

constexpr int END_OF_INPUT = -1;
constexpr int CANCELLED = -2;

// Compiles the next statement or expression typed at the prompt. Pushes the
// chunk (or the error) and gives its status; END_OF_INPUT, or CANCELLED by
// Ctrl-C, with nothing pushed.
int load_statement(lua_State *L)
{
	std::string typed;
	Input input = read_line(L, true, &typed);
	if (input != Input::Line)
		return input == Input::End ? END_OF_INPUT : CANCELLED;
	std::string line = typed;
	if (!line.empty() && line[0] == '=')
		line = "return " + line.substr(1);

	// An expression first, so that "1 + 1" prints 2.
	const std::string expression = "return " + line + ";";
	if (luaL_loadbuffer(L, expression.data(), expression.size(), "=stdin") == LUA_OK) {
		if (stdin_is_tty())
			remember(typed);
		return LUA_OK;
	}
	lua_pop(L, 1);

	std::string chunk = line;
	for (;;) {
		const int status = luaL_loadbuffer(L, chunk.data(), chunk.size(), "=stdin");
		if (!incomplete(L, status)) {
			if (stdin_is_tty())
				remember(chunk);
			return status;
		}
		lua_pop(L, 1);
		input = read_line(L, false, &line);
		if (input == Input::Cancelled)
			return CANCELLED;
		if (input == Input::End) {
			if (host_ending())
				return END_OF_INPUT;
			// End of input inside a statement: report it as Lua would.
			return luaL_loadbuffer(L, chunk.data(), chunk.size(), "=stdin");
		}
		chunk += "\n" + line;
	}
}

// The PTZ library is one Tab away at the prompt: vantrel.ptz. lists it.
void load_ptz_library(lua_State *L)
{
	const int top = lua_gettop(L);
	if (lua_getglobal(L, "vantrel") == LUA_TTABLE) {
		lua_pushcfunction(L, [](lua_State *S) {
			lua_getfield(S, 1, "ptz");
			return 0;
		});
		lua_pushvalue(L, -2);
		lua_pcall(L, 1, 0, 0);
	}
	lua_settop(L, top);
}

} // namespace

void run_prompt(lua_State *L)
{
	const bool tty = stdin_is_tty();
	if (tty)
		prepare_readline(L);
	prepare_show_values(L);
	load_ptz_library(L);

	int status;
	while (!host_ending() && (status = load_statement(L)) != END_OF_INPUT) {
		if (status == CANCELLED)
			continue;
		if (status == LUA_OK)
			status = protected_call(L, 0, LUA_MULTRET);
		if (status == LUA_OK)
			print_results(L);
		else
			report(L, status, nullptr);
		lua_settop(L, 0);
	}
	lua_settop(L, 0);
	if (tty)
		close_history();
	std::fputs("\n", stdout);
	std::fflush(stdout);
}

} // namespace vantrel::luahost
