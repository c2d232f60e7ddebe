// lua_host.cpp - the Lua state, and the Lua side of the registered enumerations and functions
#include "lua_host.h"

#include <climits>
#include <cmath>

#include "host_library.h"

namespace vantrel::luahost {

namespace {

LuaHost *current_host = nullptr;

/*
 * The Lua side. Everything below up to the end of this namespace may raise a
 * Lua error, which long-jumps: these frames hold plain data only, and every
 * C++ object of a call lives in the environment and is gone before anything
 * raises.
 */

// Checks argument arg against its registered type; raises in Lua's own form.
void check_argument(lua_State *L, int arg, const Type *type, Argument *out)
{
	out->kind = type->kind;
	out->word = 0;
	out->number = 0.0;

	if (type->kind == Type::Kind::Double) {
		if (lua_type(L, arg) != LUA_TNUMBER)
			luaL_typeerror(L, arg, "number");
		out->number = lua_tonumber(L, arg);
		return;
	}

	if (lua_type(L, arg) != LUA_TNUMBER)
		luaL_typeerror(L, arg,
			       type->kind == Type::Kind::Int ? "number"
							     : type->enumeration->name.c_str());

	// An integer, or a float with an exact integer value.
	int exact = 0;
	const lua_Integer value = lua_tointegerx(L, arg, &exact);
	bool integral = exact != 0;
	bool in_range = integral && value >= INT32_MIN && value <= INT32_MAX;
	if (!integral) {
		// A float: beyond the integers Lua has, or not integral at all.
		const lua_Number number = lua_tonumber(L, arg);
		integral = std::isfinite(number) && number == std::floor(number);
	}

	if (type->kind == Type::Kind::Int) {
		if (!integral)
			luaL_argerror(L, arg, "number has no integer representation");
		if (!in_range)
			luaL_argerror(L, arg, "value out of range");
		out->word = static_cast<int32_t>(value);
		return;
	}

	const Enumeration *enumeration = type->enumeration;
	bool member = false;
	if (in_range) {
		for (size_t i = 0; i < enumeration->members.size() && !member; i++)
			member = enumeration->members[i].second == value;
	}
	if (!member) {
		const char *got = luaL_tolstring(L, arg, nullptr);
		luaL_argerror(L, arg,
			      lua_pushfstring(L, "%s expected, got %s",
					      enumeration->expected.c_str(), got));
	}
	out->word = static_cast<int32_t>(value);
}

void push_element(lua_State *L, const CallResult::Element &element)
{
	if (element.integer)
		lua_pushinteger(L, element.word);
	else
		lua_pushnumber(L, element.number);
}

// Pushes what the call gave back (nothing, a number or a sequence); the
// number of values pushed. Raises only on memory exhaustion.
int push_result(lua_State *L, const CallResult &result)
{
	switch (result.kind) {
	case CallResult::Kind::None:
		return 0;
	case CallResult::Kind::Single:
		push_element(L, result.single);
		return 1;
	case CallResult::Kind::Array:
		break;
	}

	// The elements go onto the stack first, where pushing a number allocates
	// nothing: making the table may run a finalizer that calls the module,
	// and that call's result replaces this one in the environment.
	const size_t count = result.elements.size();
	if (count > static_cast<size_t>(INT_MAX - 2)
	    || !lua_checkstack(L, static_cast<int>(count) + 2))
		return luaL_error(L, "result of %I elements too large",
				  static_cast<lua_Integer>(count));
	const int base = lua_gettop(L);
	for (const CallResult::Element &element : result.elements)
		push_element(L, element);
	lua_createtable(L, static_cast<int>(count), 0);
	const int table = lua_gettop(L);
	for (int i = 1; i <= static_cast<int>(count); i++) {
		lua_pushvalue(L, base + i);
		lua_rawseti(L, table, i);
	}
	if (count > 0) {
		lua_replace(L, base + 1);
		lua_settop(L, base + 1);
	}
	return 1;
}

int call_function(lua_State *L)
{
	const Function *function
		= static_cast<const Function *>(lua_touserdata(L, lua_upvalueindex(1)));
	Environment *environment
		= static_cast<Environment *>(lua_touserdata(L, lua_upvalueindex(2)));
	const int count = static_cast<int>(function->parameters.size());

	if (lua_gettop(L) > count)
		return luaL_typeerror(L, count + 1, "no value");

	Argument arguments[MAX_PARAMETERS];
	for (int i = 0; i < count; i++)
		check_argument(L, i + 1, &function->parameters[static_cast<size_t>(i)],
			       &arguments[i]);

	if (!environment->invoke(*function, arguments, count))
		return luaL_error(L, "%s: %s", function->lua_name.c_str(),
				  environment->call_error());
	return push_result(L, environment->result());
}

int publish_globals(lua_State *L)
{
	Environment *environment = static_cast<Environment *>(lua_touserdata(L, 1));

	for (const Enumeration &enumeration : environment->enumerations()) {
		lua_createtable(L, 0, static_cast<int>(enumeration.members.size()));
		for (const auto &member : enumeration.members) {
			lua_pushinteger(L, member.second);
			lua_setfield(L, -2, member.first.c_str());
		}
		lua_setglobal(L, enumeration.name.c_str());
	}

	for (const Function &function : environment->functions()) {
		lua_pushlightuserdata(L, const_cast<Function *>(&function));
		lua_pushlightuserdata(L, environment);
		lua_pushcclosure(L, call_function, 2);
		lua_setglobal(L, function.lua_name.c_str());
	}
	return 0;
}

int open_libraries(lua_State *L)
{
	luaL_openlibs(L);
	open_host_library(L);
	return 0;
}

} // namespace

LuaHost::LuaHost() = default;

LuaHost::~LuaHost()
{
	close();
	if (current_host == this)
		current_host = nullptr;
}

bool LuaHost::open(std::string *error)
{
	if (current_host && current_host != this) {
		*error = "another Lua host is open in this process";
		return false;
	}
	if (!environment_.serve(error))
		return false;

	L_ = luaL_newstate();
	if (!L_) {
		*error = "cannot create a Lua state: not enough memory";
		return false;
	}

	lua_pushcfunction(L_, open_libraries);
	if (lua_pcall(L_, 0, 0, 0) != LUA_OK) {
		*error = std::string("cannot open the Lua libraries: ") + lua_tostring(L_, -1);
		lua_close(L_);
		L_ = nullptr;
		return false;
	}

	current_host = this;
	return true;
}

void LuaHost::close()
{
	if (!L_)
		return;
	lua_close(L_);
	L_ = nullptr;
}

bool LuaHost::publish()
{
	if (environment_.registration_ended())
		return true;
	if (!environment_.faults().empty())
		return false;
	if (!L_) {
		environment_.add_fault("no Lua state to publish the registrations in");
		return false;
	}

	auto check_free = [this](const std::string &name, const char *what) {
		const int type = lua_getglobal(L_, name.c_str());
		lua_pop(L_, 1);
		if (type != LUA_TNIL)
			environment_.add_fault(std::string(what) + " '" + name
					       + "' would replace the Lua global of that name");
	};
	for (const Enumeration &enumeration : environment_.enumerations())
		check_free(enumeration.name, "enumeration");
	for (const Function &function : environment_.functions())
		check_free(function.lua_name, "function");
	if (!environment_.faults().empty())
		return false;

	lua_pushcfunction(L_, publish_globals);
	lua_pushlightuserdata(L_, &environment_);
	if (lua_pcall(L_, 1, 0, 0) != LUA_OK) {
		environment_.add_fault(std::string("cannot make the Lua globals: ")
				       + lua_tostring(L_, -1));
		lua_pop(L_, 1);
		return false;
	}
	environment_.end_registration();
	return true;
}

} // namespace vantrel::luahost
