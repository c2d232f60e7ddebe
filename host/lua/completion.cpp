// completion.cpp - completions of dotted names from the globals and the tables they lead to
#include "completion.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vantrel::luahost {

namespace {

const char *const KEYWORDS[] = {
	"and",      "break",  "do",   "else", "elseif", "end",   "false", "for",
	"function", "goto",   "if",   "in",   "local",  "nil",   "not",   "or",
	"repeat",   "return", "then", "true", "until",  "while",
};

// How far a chain of __index tables is followed (objects, classes, their bases).
constexpr int INDEX_DEPTH = 4;

bool is_identifier(const char *text, size_t length)
{
	if (length == 0 || std::isdigit(static_cast<unsigned char>(text[0])))
		return false;
	for (size_t i = 0; i < length; i++) {
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (!std::isalnum(c) && c != '_')
			return false;
	}
	return true;
}

// Puts the identifier keys of the table at source that start with partial into
// the table at result, each with its suffix, unless a key is there already.
void add_keys(lua_State *L, int source, int result, const char *partial, size_t partial_length,
	      bool methods)
{
	lua_pushnil(L);
	while (lua_next(L, source)) {
		size_t length;
		const char *key
			= lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &length) : nullptr;
		const int type = lua_type(L, -1);
		if (key && is_identifier(key, length) && length >= partial_length
		    && std::memcmp(key, partial, partial_length) == 0
		    && (!methods || type == LUA_TFUNCTION)) {
			lua_pushvalue(L, -2);
			if (lua_rawget(L, result) == LUA_TNIL) {
				lua_pushvalue(L, -3);
				lua_pushstring(L,
					       type == LUA_TTABLE              ? "."
						       : type == LUA_TFUNCTION ? "("
									       : "");
				lua_rawset(L, result);
			}
			lua_pop(L, 1);
		}
		lua_pop(L, 1);
	}
}

// Run protected, as it may raise (an __index that fails, memory): 1 the path
// before the last separator ("" for the globals), 2 the start of the name,
// 3 true after a ':'. Gives a table of name -> suffix.
int collect(lua_State *L)
{
	size_t path_length, partial_length;
	const char *path = luaL_checklstring(L, 1, &path_length);
	const char *partial = luaL_checklstring(L, 2, &partial_length);
	const bool methods = lua_toboolean(L, 3);
	lua_settop(L, 3);
	lua_newtable(L);
	const int result = 4;
	lua_pushglobaltable(L);
	const int value = 5;

	for (size_t at = 0; at < path_length;) {
		size_t end = at;
		while (end < path_length && path[end] != '.' && path[end] != ':')
			end++;
		if (!is_identifier(path + at, end - at) || !lua_istable(L, value))
			return 1;
		lua_pushlstring(L, path + at, end - at);
		lua_gettable(L, value);
		lua_replace(L, value);
		at = end + 1;
	}

	for (int depth = 0; depth < INDEX_DEPTH; depth++) {
		if (lua_istable(L, value))
			add_keys(L, value, result, partial, partial_length, methods);
		if (!lua_getmetatable(L, value))
			break;
		lua_pushliteral(L, "__index");
		lua_rawget(L, -2);
		lua_remove(L, -2);
		if (!lua_istable(L, -1))
			break;
		lua_replace(L, value);
	}
	lua_settop(L, result);
	return 1;
}

} // namespace

std::vector<std::string> complete_name(lua_State *L, const std::string &text)
{
	const size_t separator = text.find_last_of(".:");
	const bool top_level = separator == std::string::npos;
	const std::string lead = top_level ? "" : text.substr(0, separator + 1);
	const std::string path = top_level ? "" : text.substr(0, separator);
	const std::string partial = top_level ? text : text.substr(separator + 1);

	std::vector<std::string> completions;
	const int top = lua_gettop(L);
	lua_pushcfunction(L, collect);
	lua_pushlstring(L, path.data(), path.size());
	lua_pushlstring(L, partial.data(), partial.size());
	lua_pushboolean(L, !top_level && text[separator] == ':');
	if (lua_pcall(L, 3, 1, 0) == LUA_OK) {
		lua_pushnil(L);
		while (lua_next(L, -2)) {
			completions.push_back(lead + lua_tostring(L, -2) + lua_tostring(L, -1));
			lua_pop(L, 1);
		}
	}
	lua_settop(L, top);

	if (top_level) {
		for (const char *keyword : KEYWORDS) {
			if (std::strncmp(keyword, partial.c_str(), partial.size()) == 0)
				completions.push_back(keyword);
		}
	}
	std::sort(completions.begin(), completions.end());
	completions.erase(std::unique(completions.begin(), completions.end()), completions.end());
	return completions;
}

std::string shown_part(const std::string &completion)
{
	// A table's completion ends in its own ".": its name comes before that.
	const size_t end = !completion.empty() && completion.back() == '.' ? completion.size() - 1
									   : completion.size();
	const size_t separator
		= end == 0 ? std::string::npos : completion.find_last_of(".:", end - 1);
	return separator == std::string::npos ? completion : completion.substr(separator + 1);
}

} // namespace vantrel::luahost
