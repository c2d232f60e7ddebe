// test_host.cpp - a recorder over the host's environment, and the module loaded with dlopen
#include "test_host.h"

#include <cstring>

#include "main_context.h"
#include "module_loader.h"
#include "unref_probe.h"

#ifndef VANTREL_MODULE_PATH
#error "VANTREL_MODULE_PATH names the module the tests load"
#endif

namespace vantrel::test {

using luahost::CallResult;
using luahost::Environment;
using luahost::Function;
using luahost::Operation;
using luahost::Type;

namespace {

// The operations the module registers with, and how their records are named.
const struct {
	// The name the environment reports for the operation, matched in full.
	const char *operation;
	// The name stored in the Registration, so "register_function_parameter" is recorded as
	// "parameter".
	const char *op;
} REGISTRATIONS[] = {
	{ "register_enum", "enum" },
	{ "register_enum_member", "enum_member" },
	{ "register_function", "function" },
	{ "register_function_parameter", "parameter" },
	{ "register_function_return", "return" },
};

std::string text_of(const char *text)
{
	// Constructing a std::string from a null pointer is undefined, and an operation may carry no
	// text or member.
	return text ? text : "";
}

const char *kind_name(Type::Kind kind)
{
	switch (kind) {
	case Type::Kind::Int:
		return "an int";
	case Type::Kind::Double:
		return "a double";
	case Type::Kind::Enum:
		// Leaves the switch for the return below, which also gives the function a value for a kind
		// outside the enumeration.
		break;
	}
	return "an enumeration value";
}

} // namespace

// Everything the host remembers between calls. As the environment's recorder it is told of each
// operation and each misuse, and TestHost's accessors hand out its lists.
struct TestHost::State : luahost::Recorder {
	Environment environment;
	luahost::Module module;

	std::vector<Registration> registrations;
	std::vector<RegisteredFunction> functions; // as of the last functions()
	std::vector<std::string> host_calls;
	// Handles from allocate_double and allocate_array, in order of allocation; cleared together
	// with host_calls.
	std::vector<lua_env_value_t> allocated;
	std::vector<std::string> errors;

	void operation(const Operation &op) override
	{
		host_calls.emplace_back(op.name);
		if (std::strcmp(op.name, "allocate_double") == 0
		    || std::strcmp(op.name, "allocate_array") == 0)
			allocated.push_back(op.handle);
		// 9 is the length of "register_". Other operations are kept by name only, in host_calls.
		if (std::strncmp(op.name, "register_", 9) != 0)
			return;
		for (const auto &registration : REGISTRATIONS) {
			if (std::strcmp(op.name, registration.operation) == 0)
				registrations.push_back({ registration.op, op.env, op.callback,
							  text_of(op.text), text_of(op.member),
							  op.value, op.reserved1, op.reserved2 });
		}
	}

	// Collected rather than failed on the spot; the fixture checks at the end of a test that the
	// list is empty.
	void misused(const std::string &text) override { errors.push_back(text); }
};

Arg int_arg(int32_t value)
{
	return { Type::Kind::Int, value, 0.0 };
}

Arg double_arg(double value)
{
	return { Type::Kind::Double, 0, value };
}

Arg enum_arg(int32_t member_value)
{
	// Shares the integer field with int_arg(); only the kind tells them apart, and run() compares
	// it with the registered one.
	return { Type::Kind::Enum, member_value, 0.0 };
}

TestHost::TestHost() : state_(new State)
{
	std::string error;
	// A constructor has no result to return, so a failure to serve goes into the error list.
	if (!state_->environment.serve(&error))
		state_->errors.push_back("test host: " + error);
	state_->environment.set_recorder(state_);
}

TestHost &TestHost::instance()
{
	// Never destroyed: the module may call into the host from atexit handlers.
	static TestHost *const host = new TestHost;
	return *host;
}

bool TestHost::load(std::string *error, const std::string &path)
{
	// An empty path selects the module the build names.
	const std::string file = path.empty() ? std::string(VANTREL_MODULE_PATH) : path;
	std::string why;
	if (!state_->module.open(file, &why)) {
		if (error)
			*error = "cannot load the module: " + why;
		// Nothing has been cleared yet, so a failed load keeps the earlier registrations.
		return false;
	}
	note_module_address(
		reinterpret_cast<const void *>(state_->module.entry_points().register_types));

	// Emptied before the module registers, so that loading again does not add to the old lists.
	clear_registrations();
	register_types();
	register_functions();
	registration_complete();
	// True says that the module opened and its entry points were called; misuse during
	// registration shows only in errors().
	return true;
}

bool TestHost::loaded() const
{
	return state_->module.is_open();
}

// Each entry point, when the module is loaded, then the main context.
#define TEST_HOST_ENTRY(name, ...)                                                                 \
	do {                                                                                       \
		const auto entry = state_->module.entry_points().name;                             \
		if (!entry) {                                                                      \
			state_->errors.push_back(#name ": the module is not loaded");              \
			return;                                                                    \
		}                                                                                  \
		entry(__VA_ARGS__);                                                                \
		luahost::pump_main_context();                                                      \
	} while (0)

void TestHost::unload()
{
	// Runs the module's own unload entry point; the library is not closed here.
	TEST_HOST_ENTRY(unload);
}

void TestHost::register_types()
{
	TEST_HOST_ENTRY(register_types, env());
}

void TestHost::register_functions()
{
	TEST_HOST_ENTRY(register_functions, env());
}

void TestHost::registration_complete()
{
	TEST_HOST_ENTRY(registration_complete);
}

lua_env_t TestHost::env() const
{
	return state_->environment.env();
}

Environment &TestHost::environment()
{
	return state_->environment;
}

const std::vector<Registration> &TestHost::registrations() const
{
	return state_->registrations;
}

const std::vector<RegisteredFunction> &TestHost::functions() const
{
	// Rebuilt from the environment on each call, so references and pointers into an earlier result
	// do not survive the next call of functions() or function().
	std::vector<RegisteredFunction> &functions = state_->functions;
	functions.clear();
	for (const Function &f : state_->environment.functions()) {
		RegisteredFunction registered { f.lua_name, f.callback, {}, {}, f.return_is_array };
		for (const Type &type : f.parameters)
			registered.parameters.emplace_back(type.name());
		if (f.has_return)
			registered.return_type = f.return_type.name();
		functions.push_back(std::move(registered));
	}
	return functions;
}

const RegisteredFunction *TestHost::function(const std::string &lua_name) const
{
	// The pointer returned leads into the list functions() has just rebuilt.
	for (const RegisteredFunction &f : functions())
		if (f.lua_name == lua_name)
			return &f;
	return nullptr;
}

void TestHost::clear_registrations()
{
	// The environment's registrations, the raw records and the list built from them go together,
	// so none describes a function the others have lost.
	state_->environment.clear_registrations();
	state_->registrations.clear();
	state_->functions.clear();
}

Result TestHost::call(const std::string &lua_name, const std::vector<Arg> &args)
{
	// Uses the host's own environment and always passes an argument list, so run() checks count
	// and kinds.
	return run(lua_name, env(), &args, "call");
}

Result TestHost::call_raw(const std::string &lua_name, lua_env_t lua_env,
			  const std::vector<Arg> *args)
{
	// The caller picks the environment, and null args skip the checks in run(): the module is then
	// invoked with a null array and a count of 0.
	return run(lua_name, lua_env, args, "call_raw");
}

// Looks up the function, checks the arguments, invokes it and copies out what it returned. Each
// failure adds to errors() and gives a default Result; what names the public method in those
// texts.
Result TestHost::run(const std::string &lua_name, lua_env_t lua_env, const std::vector<Arg> *args,
		     const char *what)
{
	State &s = *state_;
	const Function *f = s.environment.find_function(lua_name);
	if (!f) {
		s.errors.push_back(std::string(what) + ": no function " + lua_name
				   + " is registered");
		return {};
	}

	// Only what a host could make of a script's arguments reaches the module.
	if (args) {
		// The count must match exactly: one argument for a function of two is refused before the
		// module sees it.
		if (args->size() != f->parameters.size()) {
			s.errors.push_back(std::string(what) + ": " + lua_name + " takes "
					   + std::to_string(f->parameters.size())
					   + " arguments, given " + std::to_string(args->size()));
			return {};
		}
		for (size_t i = 0; i < args->size(); ++i) {
			const Arg &arg = (*args)[i];
			const Type &type = f->parameters[i];
			// Only kinds are compared: an int is refused where an enumeration is registered, but
			// an enumeration value is not checked for being one of its members.
			if (arg.kind != type.kind) {
				s.errors.push_back(std::string(what) + ": argument #"
						   + std::to_string(i + 1) + " of " + lua_name
						   + " is " + kind_name(arg.kind) + ", registered "
						   + type.name());
				return {};
			}
		}
	}

	// Tells whether the invocation reported a misuse itself: if 2 errors become 3, the failure is
	// already described; if there are still 2, call_error() is added below.
	const size_t errors_before = s.errors.size();
	const bool ok = s.environment.invoke_raw(*f, lua_env, args ? args->data() : nullptr,
						 args ? static_cast<int>(args->size()) : 0);
	if (!ok) {
		// A misuse is in errors() already; anything else is said here.
		if (s.errors.size() == errors_before)
			s.errors.push_back(std::string(what) + ": " + lua_name + ": "
					   + s.environment.call_error());
		return {};
	}

	const CallResult &returned = s.environment.result();
	Result result;
	switch (returned.kind) {
	case CallResult::Kind::None:
		result.kind = Result::Kind::None;
		break;
	case CallResult::Kind::Single:
		// A single return value is always reported as a double.
		result.kind = Result::Kind::Double;
		result.number = returned.single.number;
		result.type = returned.type.name();
		break;
	case CallResult::Kind::Array:
		result.kind = Result::Kind::Array;
		result.null_record = returned.null_record;
		for (const CallResult::Element &element : returned.elements) {
			// slots and array grow in step, so slots[i] is the handle whose number is array[i].
			result.slots.push_back(element.handle);
			result.array.push_back(element.number);
		}
		result.type = std::string("array of ") + returned.type.name();
		break;
	}
	return result;
}

void TestHost::after_call()
{
	state_->environment.after_call();
}

void TestHost::set_bus_keeper(luahost::BusKeeper *keeper)
{
	state_->environment.set_bus_keeper(keeper);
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
	// Cleared with the calls, so allocated() lists only handles from the calls still in
	// host_calls().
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

} // namespace vantrel::test
