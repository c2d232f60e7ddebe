// test_host.cpp - the lua_env_* operations over a handle table, and the module loaded with dlopen
#include "test_host.h"

#include <cstdio>
#include <deque>
#include <memory>

#include <dlfcn.h>

#include <glib.h>

#include "unref_probe.h"

#ifndef VANTREL_MODULE_PATH
#error "VANTREL_MODULE_PATH names the module the tests load"
#endif

namespace vantrel::test {

namespace {

struct Value {
	enum class Kind { Int, Double, Enum, Array } kind;
	int32_t i = 0;
	double d = 0.0;
	uint32_t member = 0; // what get_handle_data points at for an enumeration member
	lua_env_array_t *array = nullptr;
	std::string type;
};

// A record made by create_array, with the slot count the host gave it.
struct ArrayRecord {
	lua_env_array_t *record;
	int32_t count;
};

using EntryPoint = void (*)(lua_env_t);
using PlainEntryPoint = void (*)();

constexpr const char *ENTRY_POINTS[] = {
	"orbVantrel_register_types",
	"orbVantrel_register_functions",
	"orbVantrel_registration_complete",
	"orbVantrel_unload",
};

// As a GLib host does after every call into a module: dispatch whatever the
// call left pending on the default main context.
void run_until_idle()
{
	while (g_main_context_iteration(nullptr, FALSE)) { }
}

} // namespace

struct TestHost::State {
	// A deque keeps the values in place as it grows: get_handle_data hands out
	// addresses into it.
	std::deque<Value> values;
	std::vector<ArrayRecord> arrays;

	std::vector<Registration> registrations;
	std::vector<RegisteredFunction> functions;
	std::vector<std::string> host_calls;
	std::vector<lua_env_value_t> allocated;
	std::vector<std::string> errors;

	void *module = nullptr;
	EntryPoint register_types = nullptr;
	EntryPoint register_functions = nullptr;
	PlainEntryPoint registration_complete = nullptr;
	PlainEntryPoint unload = nullptr;

	lua_env_value_t add(Value value)
	{
		values.push_back(std::move(value));
		return static_cast<lua_env_value_t>(values.size());
	}

	const Value *find(lua_env_value_t handle) const
	{
		if (handle == 0 || handle > values.size())
			return nullptr;
		return &values[handle - 1];
	}

	const ArrayRecord *find_array(const lua_env_array_t *record) const
	{
		for (const ArrayRecord &array : arrays)
			if (array.record == record)
				return &array;
		return nullptr;
	}

	void error(const std::string &what) { errors.push_back(what); }

	void free_arrays()
	{
		for (ArrayRecord &array : arrays) {
			delete[] array.record->slots;
			delete array.record;
		}
		arrays.clear();
	}
};

namespace {

TestHost::State *host_state;

// Every host operation starts here: it records the call and checks the environment.
TestHost::State &enter(const char *op, lua_env_t env, bool has_env = true)
{
	TestHost::instance();
	TestHost::State &s = *host_state;
	s.host_calls.emplace_back(op);
	if (has_env && env != TestHost::instance().env())
		s.error(std::string(op) + ": unknown environment " + std::to_string(env));
	return s;
}

const Value *value_of(TestHost::State &s, const char *op, lua_env_value_t handle, Value::Kind kind)
{
	const Value *value = s.find(handle);
	if (!value) {
		s.error(std::string(op) + ": handle " + std::to_string(handle) + " names nothing");
		return nullptr;
	}
	if (value->kind != kind) {
		s.error(std::string(op) + ": handle " + std::to_string(handle) + " holds a "
			+ value->type);
		return nullptr;
	}
	return value;
}

} // namespace

Arg int_arg(int32_t value)
{
	return { Arg::Kind::Int, value, 0.0 };
}

Arg double_arg(double value)
{
	return { Arg::Kind::Double, 0, value };
}

Arg enum_arg(int32_t member_value)
{
	return { Arg::Kind::Enum, member_value, 0.0 };
}

TestHost::TestHost() : state_(new State)
{
	host_state = state_;
}

TestHost &TestHost::instance()
{
	// Never destroyed: the module may call into the host from atexit handlers.
	static TestHost *const host = new TestHost;
	return *host;
}

bool TestHost::load(std::string *error, const std::string &path)
{
	const std::string file = path.empty() ? std::string(VANTREL_MODULE_PATH) : path;

	void *module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!module) {
		if (error)
			*error = std::string("cannot load the module: ") + dlerror();
		return false;
	}

	void *symbols[4];
	for (size_t i = 0; i < 4; ++i) {
		symbols[i] = dlsym(module, ENTRY_POINTS[i]);
		if (!symbols[i]) {
			if (error)
				*error = file + " has no entry point " + ENTRY_POINTS[i];
			dlclose(module);
			return false;
		}
	}

	State &s = *state_;
	s.module = module;
	s.register_types = reinterpret_cast<EntryPoint>(symbols[0]);
	s.register_functions = reinterpret_cast<EntryPoint>(symbols[1]);
	s.registration_complete = reinterpret_cast<PlainEntryPoint>(symbols[2]);
	s.unload = reinterpret_cast<PlainEntryPoint>(symbols[3]);
	note_module_address(symbols[0]);

	register_types();
	register_functions();
	registration_complete();
	return true;
}

bool TestHost::loaded() const
{
	return state_->module != nullptr;
}

void *TestHost::module_handle() const
{
	return state_->module;
}

void TestHost::unload()
{
	if (!state_->unload) {
		state_->error("unload: the module is not loaded");
		return;
	}
	state_->unload();
	run_until_idle();
}

void TestHost::register_types()
{
	if (!state_->register_types) {
		state_->error("register_types: the module is not loaded");
		return;
	}
	state_->register_types(env());
	run_until_idle();
}

void TestHost::register_functions()
{
	if (!state_->register_functions) {
		state_->error("register_functions: the module is not loaded");
		return;
	}
	state_->register_functions(env());
	run_until_idle();
}

void TestHost::registration_complete()
{
	if (!state_->registration_complete) {
		state_->error("registration_complete: the module is not loaded");
		return;
	}
	state_->registration_complete();
	run_until_idle();
}

lua_env_t TestHost::env() const
{
	return reinterpret_cast<lua_env_t>(this);
}

const std::vector<Registration> &TestHost::registrations() const
{
	return state_->registrations;
}

const std::vector<RegisteredFunction> &TestHost::functions() const
{
	return state_->functions;
}

const RegisteredFunction *TestHost::function(const std::string &lua_name) const
{
	for (const RegisteredFunction &f : state_->functions)
		if (f.lua_name == lua_name)
			return &f;
	return nullptr;
}

void TestHost::clear_registrations()
{
	state_->registrations.clear();
	state_->functions.clear();
}

lua_env_value_t TestHost::make_handle(const Arg &arg)
{
	Value value;
	switch (arg.kind) {
	case Arg::Kind::Int:
		value.kind = Value::Kind::Int;
		value.i = arg.i;
		value.type = "core.int";
		break;
	case Arg::Kind::Double:
		value.kind = Value::Kind::Double;
		value.d = arg.d;
		value.type = "core.double";
		break;
	case Arg::Kind::Enum:
		value.kind = Value::Kind::Enum;
		value.member = static_cast<uint32_t>(arg.i);
		value.type = "moveType";
		break;
	}
	return state_->add(std::move(value));
}

Result TestHost::call(const std::string &lua_name, const std::vector<Arg> &args)
{
	const RegisteredFunction *f = function(lua_name);
	if (!f) {
		state_->error("call: no function " + lua_name + " is registered");
		return {};
	}
	if (args.size() != f->parameters.size())
		state_->error("call: " + lua_name + " takes " + std::to_string(f->parameters.size())
			      + " arguments, given " + std::to_string(args.size()));

	// Exactly as long as the arguments, so a read past them is caught by ASan.
	std::unique_ptr<lua_env_value_t[]> handles(new lua_env_value_t[args.size()]);
	for (size_t i = 0; i < args.size(); ++i)
		handles[i] = make_handle(args[i]);

	const lua_env_value_t result = f->callback(env(), handles.get());
	run_until_idle();
	return decode(result);
}

lua_env_value_t TestHost::call_raw(const std::string &lua_name, lua_env_t lua_env,
				   const lua_env_value_t *handles)
{
	const RegisteredFunction *f = function(lua_name);
	if (!f) {
		state_->error("call_raw: no function " + lua_name + " is registered");
		return 0;
	}
	const lua_env_value_t result = f->callback(lua_env, handles);
	run_until_idle();
	return result;
}

Result TestHost::decode(lua_env_value_t handle) const
{
	Result result;
	if (handle == 0) {
		result.kind = Result::Kind::None;
		return result;
	}

	const Value *value = state_->find(handle);
	if (!value)
		return result;

	result.type = value->type;
	if (value->kind == Value::Kind::Double) {
		result.kind = Result::Kind::Double;
		result.number = value->d;
		return result;
	}
	if (value->kind != Value::Kind::Array)
		return result;

	if (!value->array) {
		result.kind = Result::Kind::Array;
		result.null_record = true;
		return result;
	}
	const ArrayRecord *array = state_->find_array(value->array);
	if (!array)
		return result;
	for (int32_t i = 0; i < array->count; ++i) {
		const lua_env_value_t slot = array->record->slots[i];
		const Value *element = state_->find(slot);
		if (!element || element->kind != Value::Kind::Double)
			return result;
		result.slots.push_back(slot);
		result.array.push_back(element->d);
	}
	result.kind = Result::Kind::Array;
	return result;
}

const std::vector<std::string> &TestHost::host_calls() const
{
	return state_->host_calls;
}

const std::vector<lua_env_value_t> &TestHost::allocated() const
{
	return state_->allocated;
}

void TestHost::clear_host_calls()
{
	state_->host_calls.clear();
	state_->allocated.clear();
}

const std::vector<std::string> &TestHost::errors() const
{
	return state_->errors;
}

void TestHost::clear_errors()
{
	state_->errors.clear();
}

void TestHost::clear_handles()
{
	state_->values.clear();
	state_->free_arrays();
}

size_t TestHost::live_handles() const
{
	return state_->values.size();
}

} // namespace vantrel::test

using vantrel::test::RegisteredFunction;
using vantrel::test::Registration;
using vantrel::test::TestHost;

extern "C" {

int lua_env_register_enum(lua_env_t env, const char *enum_name)
{
	TestHost::State &s = vantrel::test::enter("register_enum", env);
	s.registrations.push_back(
		{ "enum", env, nullptr, enum_name ? enum_name : "", "", 0, 0, 0 });
	return 0;
}

int lua_env_register_enum_member(lua_env_t env, const char *enum_name, const char *member_name,
				 int32_t value)
{
	TestHost::State &s = vantrel::test::enter("register_enum_member", env);
	s.registrations.push_back({ "enum_member", env, nullptr, enum_name ? enum_name : "",
				    member_name ? member_name : "", value, 0, 0 });
	return 0;
}

int lua_env_register_function(lua_env_t env, lua_env_callback_t callback, const char *lua_name)
{
	TestHost::State &s = vantrel::test::enter("register_function", env);
	const std::string name = lua_name ? lua_name : "";
	s.registrations.push_back({ "function", env, callback, name, "", 0, 0, 0 });

	// Registering a name again (a second load) starts its signature afresh.
	for (RegisteredFunction &f : s.functions) {
		if (f.lua_name == name) {
			f = { name, callback, {}, {}, false };
			return 0;
		}
	}
	s.functions.push_back({ name, callback, {}, {}, false });
	return 0;
}

namespace {

RegisteredFunction *function_of(TestHost::State &s, const char *op, lua_env_callback_t callback)
{
	for (auto f = s.functions.rbegin(); f != s.functions.rend(); ++f)
		if (f->callback == callback)
			return &*f;
	s.error(std::string(op) + ": callback was never registered as a function");
	return nullptr;
}

} // namespace

int lua_env_register_function_parameter(lua_env_t env, lua_env_callback_t callback,
					const char *type_name, int32_t reserved1, int32_t reserved2)
{
	TestHost::State &s = vantrel::test::enter("register_function_parameter", env);
	const std::string type = type_name ? type_name : "";
	s.registrations.push_back(
		{ "parameter", env, callback, type, "", 0, reserved1, reserved2 });
	if (RegisteredFunction *f = function_of(s, "register_function_parameter", callback))
		f->parameters.push_back(type);
	return 0;
}

int lua_env_register_function_return(lua_env_t env, lua_env_callback_t callback,
				     const char *type_name, int32_t is_array, int32_t reserved)
{
	TestHost::State &s = vantrel::test::enter("register_function_return", env);
	const std::string type = type_name ? type_name : "";
	s.registrations.push_back({ "return", env, callback, type, "", is_array, reserved, 0 });
	if (RegisteredFunction *f = function_of(s, "register_function_return", callback)) {
		f->return_type = type;
		f->return_is_array = is_array != 0;
	}
	return 0;
}

int32_t lua_env_get_handle_int(lua_env_t env, lua_env_value_t handle)
{
	TestHost::State &s = vantrel::test::enter("get_handle_int", env);
	const auto *value = vantrel::test::value_of(s, "get_handle_int", handle,
						    vantrel::test::Value::Kind::Int);
	return value ? value->i : 0;
}

double lua_env_get_handle_double(lua_env_t env, lua_env_value_t handle)
{
	TestHost::State &s = vantrel::test::enter("get_handle_double", env);
	const auto *value = vantrel::test::value_of(s, "get_handle_double", handle,
						    vantrel::test::Value::Kind::Double);
	return value ? value->d : 0.0;
}

void *lua_env_get_handle_data(lua_env_t env, lua_env_value_t handle)
{
	// Never null, as the camera's host promises; a bad handle reads as member 0.
	static uint32_t no_member;
	TestHost::State &s = vantrel::test::enter("get_handle_data", env);
	const auto *value = vantrel::test::value_of(s, "get_handle_data", handle,
						    vantrel::test::Value::Kind::Enum);
	if (!value) {
		no_member = 0;
		return &no_member;
	}
	return const_cast<uint32_t *>(&value->member);
}

lua_env_value_t lua_env_allocate_double(lua_env_t env, double value)
{
	TestHost::State &s = vantrel::test::enter("allocate_double", env);
	vantrel::test::Value v;
	v.kind = vantrel::test::Value::Kind::Double;
	v.d = value;
	v.type = "core.double";
	const lua_env_value_t handle = s.add(std::move(v));
	s.allocated.push_back(handle);
	return handle;
}

lua_env_array_t *lua_env_create_array(int32_t count)
{
	TestHost::State &s = vantrel::test::enter("create_array", 0, false);
	if (count < 0) {
		s.error("create_array: count " + std::to_string(count));
		count = 0;
	}
	// The slots are exactly count long, so a write past them is caught by ASan.
	auto *record = new lua_env_array_t { 0, new lua_env_value_t[count]() };
	s.arrays.push_back({ record, count });
	return record;
}

lua_env_value_t lua_env_allocate_array(lua_env_t env, const char *type_name, lua_env_array_t *array,
				       int32_t reserved)
{
	TestHost::State &s = vantrel::test::enter("allocate_array", env);
	if (array && !s.find_array(array))
		s.error("allocate_array: the record was not made by create_array");
	if (reserved != 0)
		s.error("allocate_array: reserved argument " + std::to_string(reserved));

	vantrel::test::Value v;
	v.kind = vantrel::test::Value::Kind::Array;
	v.array = array;
	v.type = std::string("array of ") + (type_name ? type_name : "(null)");
	const lua_env_value_t handle = s.add(std::move(v));
	s.allocated.push_back(handle);
	return handle;
}

} // extern "C"
