// environment.cpp - registrations, the per-call handle table and the calls of registered functions
#include "environment.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "bus_keeper.h"
#include "main_context.h"

namespace vantrel::luahost {

namespace {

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
	// Null prints without quotes, which keeps it apart from a name that is spelled "(null)".
	return text ? "'" + std::string(text) + "'" : std::string("(null)");
}

// "moveType.ABS or moveType.CONT": the members, as argument errors name them.
void describe_members(Enumeration *enumeration)
{
	// Rebuilt whole on each change, since the joining words depend on the position: members A, B
	// and C of e give "e.A, e.B or e.C", while A and B alone give "e.A or e.B".
	enumeration->expected.clear();
	const size_t count = enumeration->members.size();
	for (size_t i = 0; i < count; i++) {
		if (i > 0)
			enumeration->expected += i + 1 == count ? " or " : ", ";
		enumeration->expected += enumeration->name + "." + enumeration->members[i].first;
	}
	if (count == 0)
		enumeration->expected = enumeration->name + " (which has no members)";
}

// Every misuse or fault leaves this pointed at: never null, as the module
// relies on, and reading zeros.
uint64_t no_data;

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
	// Reached for Kind::Enum, the one kind for which resolve_type sets enumeration; the built-in
	// kinds carry a null pointer there.
	return enumeration->name.c_str();
}

Environment::Environment()
{
	// The first block must exist before any call, as call() writes the arguments straight into
	// blocks_.front().
	blocks_.emplace_back(new Value[BLOCK]);
}

Environment::~Environment()
{
	// Another environment may be the one serving, and its pointer has to survive this destructor.
	if (current_ == this)
		current_ = nullptr;
}

bool Environment::serve(std::string *error)
{
	// One environment at a time can serve in the process; asking again from the one that already
	// does succeeds.
	if (current_ && current_ != this) {
		*error = "another host serves the module in this process";
		return false;
	}
	current_ = this;
	return true;
}

const Function *Environment::find_function(const std::string &lua_name) const
{
	for (const Function &function : functions_) {
		if (function.lua_name == lua_name)
			return &function;
	}
	return nullptr;
}

Function *Environment::find_callback(lua_env_callback_t callback)
{
	for (Function &function : functions_) {
		if (function.callback == callback)
			return &function;
	}
	return nullptr;
}

Enumeration *Environment::find_enum(const char *name)
{
	for (Enumeration &enumeration : enumerations_) {
		if (enumeration.name == name)
			return &enumeration;
	}
	return nullptr;
}

// Built-in names are matched before enumerations. On failure *type is left untouched, so callers
// must look at the result before using it.
bool Environment::resolve_type(const char *type_name, Type *type) const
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

void Environment::add_fault(const std::string &text)
{
	fault(text);
}

void Environment::fault(const std::string &text)
{
	// Faults are kept for the host to look at; once registration has ended they are printed as
	// well.
	faults_.push_back(text);
	if (recorder_)
		recorder_->misused(text);
	if (registration_ended_)
		std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}

void Environment::misuse(const std::string &text)
{
	// Outside a call there is no result to fail, so the misuse becomes a fault. Inside one it goes
	// to call_error_, which makes call() report failure after the callback returns.
	if (!in_call_) {
		fault(text);
		return;
	}
	// The first misuse of a call is the one reported; later ones may merely follow from it and
	// reach the recorder alone.
	if (call_error_.empty())
		call_error_ = "the module misused the host: " + text;
	if (recorder_)
		recorder_->misused(text);
}

bool Environment::check_env(lua_env_t env, const char *operation)
{
	if (env == this->env())
		return true;
	char text[32];
	std::snprintf(text, sizeof(text), "0x%" PRIxPTR, env);
	misuse(std::string(operation) + ": unknown environment handle " + text);
	return false;
}

void Environment::end_registration()
{
	registration_ended_ = true;
}

// Pointers from find_function, and the enumeration pointers held in a Type, dangle after this, so
// holders such as ContinuousMoves have to attach again.
void Environment::clear_registrations()
{
	functions_.clear();
	enumerations_.clear();
	faults_.clear();
	registration_ended_ = false;
}

/* Registration */

Function *Environment::function_for(lua_env_callback_t callback, const char *part,
				    const char *part_of_type, const char *type_name)
{
	// Parameters and return types name their function by callback, so the function has to be
	// registered before them.
	Function *function = find_callback(callback);
	if (!function) {
		fault(std::string(part_of_type) + " " + quoted(type_name)
		      + " for a function that is not registered (callback "
		      + callback_text(callback) + ")");
		return nullptr;
	}
	// Refusing late changes keeps the parameter list and its handle array fixed while calls are
	// being made.
	if (registration_ended_) {
		fault("function " + quoted(function->lua_name.c_str()) + ": " + part
		      + " registered after registration ended");
		return nullptr;
	}
	return function;
}

int Environment::register_enum(lua_env_t env, const char *enum_name)
{
	Seen seen_as(*this, "register_enum", env);
	// Filled in before the first check, so that an early return still leaves the module's own
	// arguments in the operation.
	seen_as.op.text = enum_name;

	if (!check_env(env, "lua_env_register_enum"))
		return -1;
	if (registration_ended_) {
		fault("enumeration " + quoted(enum_name) + " registered after registration ended");
		return -1;
	}
	if (!enum_name || !*enum_name) {
		fault("enumeration registered without a name");
		return -1;
	}
	Type type;
	// One lookup covers both clashes: the kind found tells a repeated enumeration from a built-in
	// name.
	if (resolve_type(enum_name, &type)) {
		fault(type.kind == Type::Kind::Enum
			      ? "enumeration " + quoted(enum_name) + " registered twice"
			      : "enumeration " + quoted(enum_name)
				      + " has the name of a built-in type");
		return -1;
	}
	// Functions and enumerations share one set of names; register_function makes the same test
	// from the other side.
	if (find_function(enum_name)) {
		fault("enumeration " + quoted(enum_name) + " has the name of a function");
		return -1;
	}

	enumerations_.push_back({ enum_name, {}, {} });
	// Gives the new enumeration its "has no members" text until the first member arrives.
	describe_members(&enumerations_.back());
	return 0;
}

int Environment::register_enum_member(lua_env_t env, const char *enum_name, const char *member_name,
				      int32_t value)
{
	Seen seen_as(*this, "register_enum_member", env);
	seen_as.op.text = enum_name;
	seen_as.op.member = member_name;
	seen_as.op.value = value;

	if (!check_env(env, "lua_env_register_enum_member"))
		return -1;
	if (registration_ended_) {
		fault("member " + quoted(member_name) + " registered after registration ended");
		return -1;
	}
	// A null name must not reach find_enum, which compares it with a std::string.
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
	// Names have to be unique within the enumeration, but values need not be: two members may
	// share a number.
	for (const auto &member : enumeration->members) {
		if (member.first == member_name) {
			fault("member " + quoted(member_name) + " of enumeration "
			      + quoted(enum_name) + " registered twice");
			return -1;
		}
	}

	enumeration->members.emplace_back(member_name, value);
	describe_members(enumeration);
	return 0;
}

int Environment::register_function(lua_env_t env, lua_env_callback_t callback, const char *lua_name)
{
	Seen seen_as(*this, "register_function", env);
	seen_as.op.callback = callback;
	seen_as.op.text = lua_name;

	if (!check_env(env, "lua_env_register_function"))
		return -1;
	if (registration_ended_) {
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
	// A callback identifies one function: with two names on it, a later parameter or return type
	// could not tell which of them it belongs to.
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
	// Even a zero-length new[] gives a pointer that is not null, so the callback of a function
	// without parameters still receives a list, unlike in a call through invoke_raw with null
	// arguments.
	function.handles.reset(new lua_env_value_t[0]);
	functions_.push_back(std::move(function));
	return 0;
}

int Environment::register_function_parameter(lua_env_t env, lua_env_callback_t callback,
					     const char *type_name, int32_t reserved1,
					     int32_t reserved2)
{
	Seen seen_as(*this, "register_function_parameter", env);
	seen_as.op.callback = callback;
	seen_as.op.text = type_name;
	seen_as.op.reserved1 = reserved1;
	seen_as.op.reserved2 = reserved2;

	if (!check_env(env, "lua_env_register_function_parameter"))
		return -1;
	Function *function = function_for(callback, "parameter", "parameter of type", type_name);
	if (!function)
		return -1;
	// Counted from 1 for the message: with two parameters present, the next is reported as #3.
	const size_t position = function->parameters.size() + 1;
	Type type;
	if (!resolve_type(type_name, &type)) {
		fault("function " + quoted(function->lua_name.c_str()) + ": parameter #"
		      + std::to_string(position) + " has unknown type " + quoted(type_name));
		return -1;
	}
	// This limit also bounds how many values call() writes into the first block, as it does not
	// check the block's size there.
	if (function->parameters.size() >= MAX_PARAMETERS) {
		fault("function " + quoted(function->lua_name.c_str()) + ": more than "
		      + std::to_string(MAX_PARAMETERS) + " parameters");
		return -1;
	}

	function->parameters.push_back(type);
	// Kept exactly as long as the parameter list; call() fills one handle per parameter and passes
	// this array to the callback.
	function->handles.reset(new lua_env_value_t[function->parameters.size()]);
	return 0;
}

int Environment::register_function_return(lua_env_t env, lua_env_callback_t callback,
					  const char *type_name, int32_t is_array, int32_t reserved)
{
	Seen seen_as(*this, "register_function_return", env);
	seen_as.op.callback = callback;
	seen_as.op.text = type_name;
	seen_as.op.value = is_array;
	seen_as.op.reserved1 = reserved;

	if (!check_env(env, "lua_env_register_function_return"))
		return -1;
	Function *function = function_for(callback, "return type", "return type", type_name);
	if (!function)
		return -1;
	Type type;
	if (!resolve_type(type_name, &type)) {
		fault("function " + quoted(function->lua_name.c_str()) + ": unknown return type "
		      + quoted(type_name));
		return -1;
	}
	// A second return type is refused and the first stays in force.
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

/* Handles */

lua_env_value_t Environment::add_value_checked(const Value &value)
{
	if (!in_call_) {
		misuse("value made outside a call");
		return 0;
	}
	// Growth adds a block and leaves the earlier ones where they are, so a pointer given out by
	// checked_data stays good until the call ends.
	if (count_ == blocks_.size() * BLOCK)
		blocks_.emplace_back(new Value[BLOCK]);
	at(count_) = value;
	// A handle is base_ plus the value's index: with base_ 11 and two arguments (11 and 12), the
	// first value made by the callback gets 13.
	return base_ + count_++;
}

Environment::Value *Environment::find_value(lua_env_t env, lua_env_value_t handle,
					    const char *operation)
{
	if (!check_env(env, operation))
		return nullptr;
	if (!in_call_) {
		misuse(std::string(operation) + ": handle " + std::to_string(handle)
		       + " used outside a call");
		return nullptr;
	}
	// A handle below base_ wraps to a large index here, hence the separate test for it. With base_
	// 11 and count_ 3, handles 11 to 13 pass, 14 gives index 3 and is refused, and 10, from an
	// earlier call, is below base_.
	const uint32_t index = handle - base_;
	if (handle == 0 || handle < base_ || index >= count_) {
		misuse(std::string(operation) + ": handle " + std::to_string(handle)
		       + (handle == 0 ? " (no value)" : " is not one of this call"));
		return nullptr;
	}
	return &at(index);
}

namespace {

const char *kind_text(bool array, Type type)
{
	if (array)
		return "an array";
	switch (type.kind) {
	case Type::Kind::Int:
		return "a core.int";
	case Type::Kind::Double:
		return "a core.double";
	case Type::Kind::Enum:
		break;
	}
	return "an enumeration value";
}

} // namespace

Environment::Value *Environment::read_value(lua_env_t env, lua_env_value_t handle,
					    const char *operation, Value::Kind kind)
{
	Value *value = find_value(env, handle, operation);
	// A null value was already reported by find_value, so it is passed on without a second
	// message.
	if (!value || value->kind == kind)
		return value;
	// Kinds are not converted on reading: asking for the double of a core.int handle is a misuse,
	// not a widening.
	misuse(std::string(operation) + ": handle " + std::to_string(handle) + " is "
	       + kind_text(value->kind == Value::Kind::Array, value->type));
	return nullptr;
}

int32_t Environment::checked_int(lua_env_t env, lua_env_value_t handle)
{
	Seen seen_as(*this, "get_handle_int", env);
	seen_as.op.handle = handle;
	const Value *value = read_value(env, handle, "lua_env_get_handle_int", Value::Kind::Int);
	return value ? value->word : 0;
}

double Environment::checked_double(lua_env_t env, lua_env_value_t handle)
{
	Seen seen_as(*this, "get_handle_double", env);
	seen_as.op.handle = handle;
	const Value *value
		= read_value(env, handle, "lua_env_get_handle_double", Value::Kind::Double);
	return value ? value->number : 0.0;
}

void *Environment::checked_data(lua_env_t env, lua_env_value_t handle)
{
	Seen seen_as(*this, "get_handle_data", env);
	seen_as.op.handle = handle;
	Value *value = read_value(env, handle, "lua_env_get_handle_data", Value::Kind::Enum);
	// Points into the value itself, so a write by the module changes what later reads of this
	// handle see.
	if (value)
		return &value->word;
	// Cleared on each use, because the module may have written through the pointer it was given
	// last time.
	no_data = 0;
	return &no_data;
}

lua_env_value_t Environment::checked_allocate_double(lua_env_t env, double number)
{
	Seen seen_as(*this, "allocate_double", env);
	if (check_env(env, "lua_env_allocate_double"))
		seen_as.op.handle = add_value(double_value(number));
	return seen_as.op.handle;
}

lua_env_array_t *Environment::create_array(int32_t count)
{
	Seen seen_as(*this, "create_array", 0);
	seen_as.op.value = count;
	// Records live in arrays_ until end_call, so one made outside a call would have no call to be
	// freed with.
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
	// Exactly count slots, so that a write past them is caught by
	// AddressSanitizer; new[0] still gives a slot list that is not null.
	array->slots.reset(new lua_env_value_t[static_cast<size_t>(count)]());
	array->record.reserved = static_cast<uint32_t>(count);
	array->record.slots = array->slots.get();
	// The record sits in its own heap object, so its address survives the move of the owning
	// pointer into arrays_.
	lua_env_array_t *record = &array->record;
	arrays_.push_back(std::move(array));
	return record;
}

lua_env_value_t Environment::allocate_array(lua_env_t env, const char *type_name,
					    lua_env_array_t *array, int32_t reserved)
{
	Seen seen_as(*this, "allocate_array", env);
	seen_as.op.text = type_name;
	seen_as.op.reserved1 = reserved;

	if (!check_env(env, "lua_env_allocate_array"))
		return 0;
	// A null array is accepted as an array value with count 0; null_record keeps it distinct from
	// an empty record, and keep_result passes that on.
	Value value = { Value::Kind::Array, array == nullptr, 0, 0.0, {}, 0, 0 };
	if (!resolve_type(type_name, &value.type)) {
		misuse("lua_env_allocate_array: unknown element type " + quoted(type_name));
		return 0;
	}
	if (array) {
		// The address is searched for among this call's records before anything is read through
		// it, so a pointer kept from an earlier call is normally refused.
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
		value.first = static_cast<uint32_t>(elements_.size());
		// The value refers to its elements by start index and count, which stay right when
		// elements_ reallocates. If an earlier array put 3 handles there, one of 2 slots gets
		// first 3 and count 2.
		value.count = found->record.reserved;
		elements_.insert(elements_.end(), found->slots.get(),
				 found->slots.get() + found->record.reserved);
	}
	seen_as.op.handle = add_value(value);
	return seen_as.op.handle;
}

/* Calls */

bool Environment::invoke(const Function &function, const Argument *arguments, int count)
{
	const bool ok = call(function, env(), arguments, count);
	// Runs after failed calls too, and after in_call_ is back to false.
	after_call();
	return ok;
}

bool Environment::invoke_raw(const Function &function, lua_env_t env, const Argument *arguments,
			     int count)
{
	// Count -1 stands for a null argument list: call() then skips the count check and hands the
	// callback a null pointer. A count given beside null arguments is ignored.
	const bool ok = call(function, env, arguments, arguments ? count : -1);
	after_call();
	return ok;
}

bool Environment::call_module(const Function &function, const Argument *arguments, int count)
{
	// Unlike invoke, this leaves after_call to the caller.
	return call(function, env(), arguments, count);
}

bool Environment::call(const Function &function, lua_env_t env, const Argument *arguments,
		       int count)
{
	// A nested call would overwrite the values and result of the outer one. The error set here
	// also makes the outer call fail, since it finds call_error_ not empty when its callback
	// returns.
	if (in_call_) {
		call_error_ = "called while the module is in a call";
		return false;
	}
	if (current_ != this) {
		call_error_ = "the host of this function is not serving the module";
		return false;
	}
	const bool null_list = count < 0;
	if (!null_list && static_cast<size_t>(count) != function.parameters.size()) {
		call_error_ = "given " + std::to_string(count) + " arguments for "
			+ std::to_string(function.parameters.size()) + " parameters";
		return false;
	}

	bool ok = false;
	bool observed = false;
	try {
		// Error and result are cleared at the start, not the end, so the caller can read them
		// until the next call.
		call_error_.clear();
		result_.kind = CallResult::Kind::None;
		result_.elements.clear();

		// Handles go on rising from call to call, so that stale ones fall below base_. Past half
		// the 32-bit range they restart at 1, which leaves room for this call's values and keeps 0
		// free to mean no value.
		if (next_handle_ > UINT32_MAX / 2)
			next_handle_ = 1;
		base_ = next_handle_;
		in_call_ = true;

		// The arguments are the call's first values, all in the first block.
		lua_env_value_t *handles = function.handles.get();
		Value *values = blocks_.front().get();
		// With a null list count is -1 and the loop does not run. The cast below needs Value::Kind
		// to number Int, Double and Enum as Type::Kind does.
		for (int i = 0; i < count; i++) {
			const Argument &argument = arguments[i];
			Value &value = values[i];
			value.kind = static_cast<Value::Kind>(argument.kind);
			value.word = argument.word;
			value.number = argument.number;
			value.type = function.parameters[static_cast<size_t>(i)];
			handles[i] = base_ + static_cast<uint32_t>(i);
		}
		// Set before the observer and the callback run, because find_value accepts handles only
		// below this count.
		count_ = count > 0 ? static_cast<uint32_t>(count) : 0;

		// The observer sees a null list as count 0. The flag is set once call_started has
		// returned, so call_ended is not sent for a start that threw.
		if (observer_) {
			observer_->call_started(function, arguments, null_list ? 0 : count);
			observed = true;
		}
		const lua_env_value_t result
			= function.callback(env, null_list ? nullptr : handles);
		// The result has to be read before end_call, which drops the values and array elements it
		// refers to. After a misuse it is not read at all.
		ok = call_error_.empty() && keep_result(function, result);
	} catch (const std::bad_alloc &) {
		// Exceptions stop here and become a failed call, so the observer's end and the cleanup
		// below still take place.
		call_error_ = "not enough memory";
	} catch (...) {
		call_error_ = "unexpected failure in the host";
	}
	if (observed)
		observer_->call_ended(function);

	end_call();
	return ok;
}

void Environment::after_call()
{
	// The keeper is refreshed on both sides of the pump: first for what the call itself changed,
	// then for what was dispatched by the pump.
	if (keeper_)
		keeper_->refresh();
	pump_main_context();
	if (keeper_)
		keeper_->refresh();
}

void Environment::read_element(const Value &value, bool as_number, CallResult::Element *out)
{
	// With as_number an integer is reported as a number: word 3 gives integer false and number
	// 3.0. A double is a number whatever as_number says.
	out->integer = value.kind != Value::Kind::Double && !as_number;
	out->word = value.word;
	out->number = value.kind == Value::Kind::Double ? value.number : value.word;
}

bool Environment::keep_result(const Function &function, lua_env_value_t handle)
{
	// Handle 0 means no result and is accepted even when a return type is registered; the result
	// then keeps the kind None set at the start of the call.
	if (handle == 0)
		return true;

	const Value *value = find_value(env(), handle, "result");
	if (!value)
		return false;

	if (!function.has_return) {
		// The handle is valid here, so what is refused is the mismatch with the registration, not
		// the value.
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

	if (!is_array) {
		// A "core.double" result is a number even when the module handed back an integer.
		result_.single.handle = handle;
		read_element(*value, function.return_type.kind == Type::Kind::Double,
			     &result_.single);
		// This is the type the value carries, which may differ from the registered return type.
		result_.type = value->type;
		result_.kind = CallResult::Kind::Single;
		return true;
	}

	const Value array = *value;
	const bool as_number = array.type.kind == Type::Kind::Double;
	result_.elements.resize(array.count);
	for (uint32_t i = 0; i < array.count; i++) {
		CallResult::Element &out = result_.elements[i];
		out = { elements_[array.first + i], false, 0, 0.0 };
		// Slots start as zeros, so one the module did not fill is found here. A record of 3 with
		// two slots set fails at slot 2.
		if (out.handle == 0) {
			misuse("slot " + std::to_string(i) + " of the array holds no value");
			return false;
		}
		// Elements must belong to the same call as the array, so each handle passes the same range
		// test as the result did.
		const Value *item = find_value(env(), out.handle, "array element");
		if (!item)
			return false;
		// One level of array is supported; an array inside another fails the call.
		if (item->kind == Value::Kind::Array) {
			misuse("slot " + std::to_string(i) + " of the array holds an array");
			return false;
		}
		read_element(*item, as_number, &out);
	}
	result_.null_record = array.null_record;
	result_.type = array.type;
	// The kind is set last, so a failure partway leaves None even though some elements are already
	// filled in.
	result_.kind = CallResult::Kind::Array;
	return true;
}

void Environment::end_call()
{
	// The next call starts just past this one's handles: base_ 11 with 3 values gives 14.
	next_handle_ = base_ + count_;
	count_ = 0;
	// Blocks beyond the limit are freed, so one large call does not hold its memory for the rest
	// of the run; the kept ones are reused.
	if (blocks_.size() > BLOCKS_KEPT)
		blocks_.resize(BLOCKS_KEPT);
	elements_.clear();
	// Frees the records from create_array, so the module's pointers to them end with the call.
	arrays_.clear();
	in_call_ = false;
}

} // namespace vantrel::luahost
