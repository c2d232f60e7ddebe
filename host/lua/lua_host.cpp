// lua_host.cpp - registrations, per-call handle table and the Lua side of registered functions
#include "lua_host.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "host_library.h"

namespace vantrel::luahost {

namespace {

LuaHost *current_host = nullptr;

const char *const CORE_INT = "core.int";
const char *const CORE_DOUBLE = "core.double";

std::string callback_text(lua_env_callback_t callback)
{
	char text[32];
	std::snprintf(text, sizeof(text), "%p", reinterpret_cast<void *>(callback));
	return text;
}

std::string quoted(const char *text)
{
	return text ? "'" + std::string(text) + "'" : std::string("(null)");
}

/*
 * The Lua side. Everything below up to the end of this namespace may raise a
 * Lua error, which long-jumps: these frames hold plain data only, and every
 * C++ object of a call lives in the host and is gone before anything raises.
 */

// Checks argument arg against its registered type; raises in Lua's own form.
void check_argument(lua_State *L, int arg, const Type *type, Argument *out)
{
	out->kind = type->kind;
	out->word = 0;
	out->number = 0.0;

	const int type_of = lua_type(L, arg);
	if (type->kind == Type::Kind::Double) {
		if (type_of != LUA_TNUMBER)
			luaL_typeerror(L, arg, "number");
		out->number = lua_tonumber(L, arg);
		return;
	}

	const char *expected
		= type->kind == Type::Kind::Int ? "number" : type->enumeration->name.c_str();
	if (type_of != LUA_TNUMBER)
		luaL_typeerror(L, arg, expected);

	lua_Integer value;
	bool integral = true;
	bool in_range = true;
	if (lua_isinteger(L, arg)) {
		value = lua_tointeger(L, arg);
		in_range = value >= INT32_MIN && value <= INT32_MAX;
	} else {
		const lua_Number number = lua_tonumber(L, arg);
		integral = std::isfinite(number) && number == std::floor(number);
		in_range = integral && number >= INT32_MIN && number <= INT32_MAX;
		value = in_range ? static_cast<lua_Integer>(number) : 0;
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
	if (integral && in_range) {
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

int call_function(lua_State *L)
{
	const Function *function
		= static_cast<const Function *>(lua_touserdata(L, lua_upvalueindex(1)));
	const int count = static_cast<int>(function->parameters.size());

	if (lua_gettop(L) > count)
		return luaL_typeerror(L, count + 1, "no value");

	Argument arguments[MAX_PARAMETERS];
	for (int i = 0; i < count; i++)
		check_argument(L, i + 1, &function->parameters[i], &arguments[i]);

	LuaHost *host = function->host;
	if (!host->invoke(*function, arguments, count))
		return luaL_error(L, "%s: %s", function->lua_name.c_str(), host->call_error());
	return host->push_result(L);
}

int publish_globals(lua_State *L)
{
	const LuaHost *host = static_cast<const LuaHost *>(lua_touserdata(L, 1));

	for (const Enumeration &enumeration : host->enumerations()) {
		lua_createtable(L, 0, static_cast<int>(enumeration.members.size()));
		for (const auto &member : enumeration.members) {
			lua_pushinteger(L, member.second);
			lua_setfield(L, -2, member.first.c_str());
		}
		lua_setglobal(L, enumeration.name.c_str());
	}

	for (const Function &function : host->functions()) {
		lua_pushlightuserdata(L, const_cast<Function *>(&function));
		lua_pushcclosure(L, call_function, 1);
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

const char *Type::name() const
{
	switch (kind) {
	case Kind::Int:
		return CORE_INT;
	case Kind::Double:
		return CORE_DOUBLE;
	case Kind::Enum:
		break;
	}
	return enumeration->name.c_str();
}

LuaHost::LuaHost() = default;

LuaHost::~LuaHost()
{
	close();
	if (current_host == this)
		current_host = nullptr;
}

LuaHost *LuaHost::current()
{
	return current_host;
}

bool LuaHost::open(std::string *error)
{
	if (current_host && current_host != this) {
		*error = "another Lua host is open in this process";
		return false;
	}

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

void LuaHost::set_after_call(void (*hook)(void *), void *data)
{
	after_call_ = hook;
	after_call_data_ = data;
}

const Function *LuaHost::find_function(const std::string &lua_name) const
{
	for (const Function &function : functions_) {
		if (function.lua_name == lua_name)
			return &function;
	}
	return nullptr;
}

Function *LuaHost::find_callback(lua_env_callback_t callback)
{
	for (Function &function : functions_) {
		if (function.callback == callback)
			return &function;
	}
	return nullptr;
}

Enumeration *LuaHost::find_enum(const char *name)
{
	for (Enumeration &enumeration : enumerations_) {
		if (enumeration.name == name)
			return &enumeration;
	}
	return nullptr;
}

bool LuaHost::resolve_type(const char *type_name, Type *type) const
{
	if (!type_name)
		return false;
	if (std::strcmp(type_name, CORE_INT) == 0) {
		*type = { Type::Kind::Int, nullptr };
		return true;
	}
	if (std::strcmp(type_name, CORE_DOUBLE) == 0) {
		*type = { Type::Kind::Double, nullptr };
		return true;
	}
	for (const Enumeration &enumeration : enumerations_) {
		if (enumeration.name == type_name) {
			*type = { Type::Kind::Enum, &enumeration };
			return true;
		}
	}
	return false;
}

void LuaHost::fault(const std::string &text)
{
	faults_.push_back(text);
	if (published_)
		std::fprintf(stderr, "vantrel-host: %s\n", text.c_str());
}

void LuaHost::misuse(const std::string &text)
{
	if (in_call_) {
		if (call_error_.empty())
			call_error_ = "the module misused the host: " + text;
		return;
	}
	fault(text);
}

bool LuaHost::check_env(lua_env_t env, const char *operation)
{
	if (env == this->env())
		return true;
	char text[32];
	std::snprintf(text, sizeof(text), "0x%" PRIxPTR, env);
	misuse(std::string(operation) + ": unknown environment handle " + text);
	return false;
}

/* Registration */

int LuaHost::register_enum(lua_env_t env, const char *enum_name)
{
	if (!check_env(env, "lua_env_register_enum"))
		return -1;
	if (published_) {
		fault("enumeration " + quoted(enum_name) + " registered after registration ended");
		return -1;
	}
	if (!enum_name || !*enum_name) {
		fault("enumeration registered without a name");
		return -1;
	}
	Type type;
	if (resolve_type(enum_name, &type)) {
		fault(type.kind == Type::Kind::Enum
			      ? "enumeration " + quoted(enum_name) + " registered twice"
			      : "enumeration " + quoted(enum_name)
				      + " has the name of a built-in type");
		return -1;
	}
	if (find_function(enum_name)) {
		fault("enumeration " + quoted(enum_name) + " has the name of a function");
		return -1;
	}

	enumerations_.push_back({ enum_name, {}, {} });
	return 0;
}

int LuaHost::register_enum_member(lua_env_t env, const char *enum_name, const char *member_name,
				  int32_t value)
{
	if (!check_env(env, "lua_env_register_enum_member"))
		return -1;
	if (published_) {
		fault("member " + quoted(member_name) + " registered after registration ended");
		return -1;
	}
	Enumeration *enumeration = enum_name ? find_enum(enum_name) : nullptr;
	if (!enumeration) {
		fault("member " + quoted(member_name) + " of enumeration " + quoted(enum_name)
		      + ", which is not registered");
		return -1;
	}
	if (!member_name || !*member_name) {
		fault("member of enumeration " + quoted(enum_name) + " registered without a name");
		return -1;
	}
	for (const auto &member : enumeration->members) {
		if (member.first == member_name) {
			fault("member " + quoted(member_name) + " of enumeration "
			      + quoted(enum_name) + " registered twice");
			return -1;
		}
	}

	enumeration->members.emplace_back(member_name, value);
	return 0;
}

int LuaHost::register_function(lua_env_t env, lua_env_callback_t callback, const char *lua_name)
{
	if (!check_env(env, "lua_env_register_function"))
		return -1;
	if (published_) {
		fault("function " + quoted(lua_name) + " registered after registration ended");
		return -1;
	}
	if (!lua_name || !*lua_name) {
		fault("function registered without a name (callback " + callback_text(callback)
		      + ")");
		return -1;
	}
	if (!callback) {
		fault("function " + quoted(lua_name) + " registered without a callback");
		return -1;
	}
	if (find_function(lua_name)) {
		fault("function " + quoted(lua_name) + " registered twice");
		return -1;
	}
	if (const Function *other = find_callback(callback)) {
		fault("function " + quoted(lua_name) + " registered with the callback of function "
		      + quoted(other->lua_name.c_str()));
		return -1;
	}
	Type type;
	if (resolve_type(lua_name, &type)) {
		fault("function " + quoted(lua_name) + " has the name of a type");
		return -1;
	}

	Function function;
	function.lua_name = lua_name;
	function.callback = callback;
	function.host = this;
	functions_.push_back(std::move(function));
	return 0;
}

int LuaHost::register_function_parameter(lua_env_t env, lua_env_callback_t callback,
					 const char *type_name)
{
	if (!check_env(env, "lua_env_register_function_parameter"))
		return -1;
	Function *function = find_callback(callback);
	if (!function) {
		fault("parameter of type " + quoted(type_name)
		      + " for a function that is not registered (callback "
		      + callback_text(callback) + ")");
		return -1;
	}
	if (published_) {
		fault("function " + quoted(function->lua_name.c_str())
		      + ": parameter registered after registration ended");
		return -1;
	}
	const size_t position = function->parameters.size() + 1;
	Type type;
	if (!resolve_type(type_name, &type)) {
		fault("function " + quoted(function->lua_name.c_str()) + ": parameter #"
		      + std::to_string(position) + " has unknown type " + quoted(type_name));
		return -1;
	}
	if (function->parameters.size() >= MAX_PARAMETERS) {
		fault("function " + quoted(function->lua_name.c_str()) + ": more than "
		      + std::to_string(MAX_PARAMETERS) + " parameters");
		return -1;
	}

	function->parameters.push_back(type);
	return 0;
}

int LuaHost::register_function_return(lua_env_t env, lua_env_callback_t callback,
				      const char *type_name, int32_t is_array)
{
	if (!check_env(env, "lua_env_register_function_return"))
		return -1;
	Function *function = find_callback(callback);
	if (!function) {
		fault("return type " + quoted(type_name)
		      + " for a function that is not registered (callback "
		      + callback_text(callback) + ")");
		return -1;
	}
	if (published_) {
		fault("function " + quoted(function->lua_name.c_str())
		      + ": return type registered after registration ended");
		return -1;
	}
	Type type;
	if (!resolve_type(type_name, &type)) {
		fault("function " + quoted(function->lua_name.c_str()) + ": unknown return type "
		      + quoted(type_name));
		return -1;
	}
	if (function->has_return) {
		fault("function " + quoted(function->lua_name.c_str())
		      + ": return type registered twice");
		return -1;
	}

	function->has_return = true;
	function->return_type = type;
	function->return_is_array = is_array != 0;
	return 0;
}

bool LuaHost::publish()
{
	if (published_)
		return true;
	if (!faults_.empty())
		return false;
	if (!L_) {
		fault("no Lua state to publish the registrations in");
		return false;
	}

	auto check_free = [this](const std::string &name, const char *what) {
		const int type = lua_getglobal(L_, name.c_str());
		lua_pop(L_, 1);
		if (type != LUA_TNIL)
			fault(std::string(what) + " '" + name
			      + "' would replace the Lua global of that name");
	};
	for (Enumeration &enumeration : enumerations_) {
		check_free(enumeration.name, "enumeration");
		enumeration.expected.clear();
		const size_t count = enumeration.members.size();
		for (size_t i = 0; i < count; i++) {
			if (i > 0)
				enumeration.expected += i + 1 == count ? " or " : ", ";
			enumeration.expected
				+= enumeration.name + "." + enumeration.members[i].first;
		}
		if (count == 0)
			enumeration.expected = enumeration.name + " (which has no members)";
	}
	for (const Function &function : functions_)
		check_free(function.lua_name, "function");
	if (!faults_.empty())
		return false;

	lua_pushcfunction(L_, publish_globals);
	lua_pushlightuserdata(L_, this);
	if (lua_pcall(L_, 1, 0, 0) != LUA_OK) {
		fault(std::string("cannot make the Lua globals: ") + lua_tostring(L_, -1));
		lua_pop(L_, 1);
		return false;
	}
	published_ = true;
	return true;
}

/* Handles */

lua_env_value_t LuaHost::add_value(Value value)
{
	if (!in_call_) {
		misuse("value made outside a call");
		return 0;
	}
	values_.push_back(std::move(value));
	return base_ + static_cast<uint32_t>(values_.size() - 1);
}

LuaHost::Value *LuaHost::find_value(lua_env_t env, lua_env_value_t handle, const char *operation)
{
	if (!check_env(env, operation))
		return nullptr;
	if (!in_call_) {
		misuse(std::string(operation) + ": handle " + std::to_string(handle)
		       + " used outside a call");
		return nullptr;
	}
	const uint32_t index = handle - base_;
	if (handle == 0 || handle < base_ || index >= values_.size()) {
		misuse(std::string(operation) + ": handle " + std::to_string(handle)
		       + (handle == 0 ? " (no value)" : " is not one of this call"));
		return nullptr;
	}
	return &values_[index];
}

int32_t LuaHost::handle_int(lua_env_t env, lua_env_value_t handle)
{
	Value *value = find_value(env, handle, "lua_env_get_handle_int");
	if (!value)
		return 0;
	switch (value->kind) {
	case Value::Kind::Int:
	case Value::Kind::Enum:
		return value->word;
	case Value::Kind::Double:
		if (!(value->number >= INT32_MIN && value->number <= INT32_MAX))
			return value->number > 0 ? INT32_MAX : value->number < 0 ? INT32_MIN : 0;
		return static_cast<int32_t>(value->number);
	case Value::Kind::Array:
		break;
	}
	misuse("lua_env_get_handle_int: handle " + std::to_string(handle) + " is an array");
	return 0;
}

double LuaHost::handle_double(lua_env_t env, lua_env_value_t handle)
{
	Value *value = find_value(env, handle, "lua_env_get_handle_double");
	if (!value)
		return 0.0;
	switch (value->kind) {
	case Value::Kind::Int:
	case Value::Kind::Enum:
		return value->word;
	case Value::Kind::Double:
		return value->number;
	case Value::Kind::Array:
		break;
	}
	misuse("lua_env_get_handle_double: handle " + std::to_string(handle) + " is an array");
	return 0.0;
}

void *LuaHost::handle_data(lua_env_t env, lua_env_value_t handle)
{
	// Never null, as the module relies on: a bad handle reads zeros.
	static uint64_t no_data;
	no_data = 0;

	Value *value = find_value(env, handle, "lua_env_get_handle_data");
	if (!value)
		return &no_data;
	switch (value->kind) {
	case Value::Kind::Int:
	case Value::Kind::Enum:
		return &value->word;
	case Value::Kind::Double:
		return &value->number;
	case Value::Kind::Array:
		break;
	}
	misuse("lua_env_get_handle_data: handle " + std::to_string(handle) + " is an array");
	return &no_data;
}

lua_env_value_t LuaHost::allocate_double(lua_env_t env, double number)
{
	if (!check_env(env, "lua_env_allocate_double"))
		return 0;
	Value value;
	value.kind = Value::Kind::Double;
	value.word = 0;
	value.number = number;
	value.element_type = { Type::Kind::Double, nullptr };
	return add_value(std::move(value));
}

lua_env_array_t *LuaHost::create_array(int32_t count)
{
	if (!in_call_) {
		misuse("lua_env_create_array called outside a call");
		return nullptr;
	}
	if (count < 0 || count > MAX_ARRAY_COUNT) {
		misuse("lua_env_create_array: count " + std::to_string(count) + " outside 0.."
		       + std::to_string(MAX_ARRAY_COUNT));
		return nullptr;
	}

	auto array = std::make_unique<ArrayRecord>();
	// Slot 0 exists even for an empty record, so the slot list is never null.
	array->slots.assign(static_cast<size_t>(count > 0 ? count : 1), 0);
	array->record.reserved = static_cast<uint32_t>(count);
	array->record.slots = array->slots.data();
	lua_env_array_t *record = &array->record;
	arrays_.push_back(std::move(array));
	return record;
}

lua_env_value_t LuaHost::allocate_array(lua_env_t env, const char *type_name,
					lua_env_array_t *array)
{
	if (!check_env(env, "lua_env_allocate_array"))
		return 0;
	Value value;
	value.kind = Value::Kind::Array;
	value.word = 0;
	value.number = 0.0;
	if (!resolve_type(type_name, &value.element_type)) {
		misuse("lua_env_allocate_array: unknown element type " + quoted(type_name));
		return 0;
	}

	if (array) {
		const ArrayRecord *found = nullptr;
		for (const auto &record : arrays_) {
			if (&record->record == array)
				found = record.get();
		}
		if (!found) {
			misuse("lua_env_allocate_array: the array record was not made by "
			       "lua_env_create_array in this call");
			return 0;
		}
		// The record's elements as they are now; the record itself is
		// freed with the call.
		value.elements.assign(found->slots.begin(),
				      found->slots.begin() + found->record.reserved);
	}
	return add_value(std::move(value));
}

/* Calls */

bool LuaHost::invoke(const Function &function, const Argument *arguments, int count)
{
	if (in_call_) {
		call_error_ = "called while the module is in a call";
		return false;
	}
	if (current_host != this) {
		call_error_ = "the host of this function is not open";
		return false;
	}

	bool ok = false;
	bool observed = false;
	try {
		call_error_.clear();
		result_kind_ = ResultKind::None;
		result_elements_.clear();

		if (next_handle_ > UINT32_MAX / 2)
			next_handle_ = 1;
		base_ = next_handle_;
		in_call_ = true;

		lua_env_value_t handles[MAX_PARAMETERS + 1] = {};
		for (int i = 0; i < count; i++) {
			Value value;
			value.kind = arguments[i].kind == Type::Kind::Double ? Value::Kind::Double
				: arguments[i].kind == Type::Kind::Int       ? Value::Kind::Int
									     : Value::Kind::Enum;
			value.word = arguments[i].word;
			value.number = arguments[i].number;
			value.element_type = function.parameters[i];
			handles[i] = add_value(std::move(value));
		}

		if (observer_) {
			observer_->call_started(function, arguments, count);
			observed = true;
		}
		const lua_env_value_t result = function.callback(env(), handles);
		ok = call_error_.empty() && keep_result(function, result);
	} catch (const std::bad_alloc &) {
		call_error_ = "not enough memory";
	} catch (...) {
		call_error_ = "unexpected failure in the host";
	}
	if (observed)
		observer_->call_ended(function);

	end_call();
	after_call();
	return ok;
}

void LuaHost::after_call()
{
	if (after_call_)
		after_call_(after_call_data_);
}

bool LuaHost::keep_result(const Function &function, lua_env_value_t handle)
{
	if (handle == 0)
		return true;

	const Value *value = find_value(env(), handle, "result");
	if (!value)
		return false;

	if (!function.has_return) {
		misuse("the callback gave a result, but the function registers none");
		return false;
	}
	const bool is_array = value->kind == Value::Kind::Array;
	if (is_array != function.return_is_array) {
		misuse(std::string("the callback gave ")
		       + (is_array ? "an array" : "a single value")
		       + ", but the function registers "
		       + (function.return_is_array ? "an array" : "a single value"));
		return false;
	}

	auto element = [](const Value &v, ResultElement *out) {
		out->present = true;
		out->integer = v.kind != Value::Kind::Double;
		out->i = v.word;
		out->d = v.number;
	};

	if (!is_array) {
		ResultElement single;
		element(*value, &single);
		// A "core.double" result is a number even when the module handed back an integer.
		const bool integer
			= single.integer && function.return_type.kind != Type::Kind::Double;
		result_kind_ = integer ? ResultKind::Integer : ResultKind::Number;
		result_integer_ = single.i;
		result_number_ = single.integer ? static_cast<lua_Number>(single.i) : single.d;
		return true;
	}

	const bool want_double = value->element_type.kind == Type::Kind::Double;
	result_elements_.resize(value->elements.size());
	for (size_t i = 0; i < value->elements.size(); i++) {
		ResultElement &out = result_elements_[i];
		out = { false, false, 0, 0.0 };
		if (value->elements[i] == 0) {
			misuse("slot " + std::to_string(i) + " of the array holds no value");
			return false;
		}
		const Value *item = find_value(env(), value->elements[i], "array element");
		if (!item)
			return false;
		if (item->kind == Value::Kind::Array) {
			misuse("slot " + std::to_string(i) + " of the array holds an array");
			return false;
		}
		element(*item, &out);
		if (out.integer && want_double) {
			out.integer = false;
			out.d = static_cast<lua_Number>(out.i);
		}
	}
	result_kind_ = ResultKind::Array;
	return true;
}

void LuaHost::end_call()
{
	next_handle_ = base_ + static_cast<uint32_t>(values_.size());
	values_.clear();
	arrays_.clear();
	in_call_ = false;
}

int LuaHost::push_result(lua_State *L)
{
	switch (result_kind_) {
	case ResultKind::None:
		return 0;
	case ResultKind::Integer:
		lua_pushinteger(L, result_integer_);
		return 1;
	case ResultKind::Number:
		lua_pushnumber(L, result_number_);
		return 1;
	case ResultKind::Array:
		break;
	}

	// The elements go onto the stack first, where pushing a number allocates
	// nothing: making the table may run a finalizer that calls the module,
	// and that call's result replaces this one in the host.
	const size_t count = result_elements_.size();
	if (count > static_cast<size_t>(INT_MAX - 2)
	    || !lua_checkstack(L, static_cast<int>(count) + 2))
		return luaL_error(L, "result of %I elements too large",
				  static_cast<lua_Integer>(count));
	const int base = lua_gettop(L);
	for (const ResultElement &element : result_elements_) {
		if (element.integer)
			lua_pushinteger(L, element.i);
		else
			lua_pushnumber(L, element.d);
	}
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

} // namespace vantrel::luahost
