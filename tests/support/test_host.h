// test_host.h - the host's environment with a recorder, loading libvantrel.so as the camera does
//
// The test executables link the host's lua_env_* operations (host/lua,
// vantrel_lua_env) and the platform stand-ins (host/platform), export them
// with -rdynamic, and dlopen the built module. The module is served by the
// same environment as in vantrel-host: the same registrations, handle table
// and rules. The test host adds what tests need: a record of every operation
// the module called and of every misuse, and calls of a registered callback
// with arguments of the test's choosing, whose result it decodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "environment.h"
#include "lua_env.h"

namespace vantrel::luahost {
class BusKeeper;
}

namespace vantrel::test {

// One registration call, as the module made it.
struct Registration {
	std::string op; // "enum", "enum_member", "function", "parameter", "return"
	lua_env_t env;
	lua_env_callback_t callback; // null for the enumeration calls
	std::string name;            // enumeration, Lua function or type name
	std::string member;          // enumeration member name
	int32_t value;               // member value, or the array flag of "return"
	int32_t reserved1;           // trailing arguments as passed
	int32_t reserved2;
};

struct RegisteredFunction {
	std::string lua_name;
	lua_env_callback_t callback;
	std::vector<std::string> parameters;
	std::string return_type; // empty: none
	bool return_is_array;
};

// What a callback handed back, read before the call's handles went.
struct Result {
	enum class Kind { None, Double, Array, Invalid } kind = Kind::Invalid;
	double number = 0.0;                // Kind::Double
	std::vector<double> array;          // Kind::Array; empty for a null record
	bool null_record = false;           // Kind::Array made from a null record
	std::vector<lua_env_value_t> slots; // Kind::Array: the record's slot handles
	std::string type;                   // "core.double", or "array of " and the element type
};

// One Lua argument: an int, a double, or an enumeration member value, as
// the host hands a script's arguments to a call.
using Arg = luahost::Argument;
Arg int_arg(int32_t value);
Arg double_arg(double value);
Arg enum_arg(int32_t member_value);

class TestHost
{
public:
	static TestHost &instance();

	// dlopen()s the module (VANTREL_MODULE_PATH unless given), finds the four
	// entry points and runs the three registration calls in order. The module
	// stays mapped for the process (it is linked -z nodelete). False, with a
	// message, on failure.
	bool load(std::string *error, const std::string &path = {});

	// The module's entry points, for tests that call them directly. Each runs
	// GLib's default main context afterwards, as a host does between calls.
	void unload();                // orbVantrel_unload
	void register_types();        // orbVantrel_register_types with env()
	void register_functions();    // orbVantrel_register_functions with env()
	void registration_complete(); // orbVantrel_registration_complete
	bool loaded() const;

	lua_env_t env() const; // the environment handle given to the module
	luahost::Environment &environment();
	const std::vector<Registration> &registrations() const;
	const std::vector<RegisteredFunction> &functions() const;
	const RegisteredFunction *function(const std::string &lua_name) const;
	// Forgets the registrations, so that the module may register again.
	void clear_registrations();

	// Calls the function registered as lua_name as the host does
	// (Environment::invoke): handles for args, the callback, the result
	// decoded, the handles freed, then the host's work after a call
	// (after_call()). Arguments that do not fit the registered parameters are
	// reported in errors(), and nothing is called.
	Result call(const std::string &lua_name, const std::vector<Arg> &args);
	// The same with an environment of the caller's choosing; args null passes
	// a null argument list.
	Result call_raw(const std::string &lua_name, lua_env_t env, const std::vector<Arg> *args);

	// What the host does after each call and while a script waits
	// (Environment::after_call): with a keeper (set_bus_keeper), the bus
	// connection is refreshed around the main context's run.
	void after_call();
	void set_bus_keeper(luahost::BusKeeper *keeper);

	// Order of the host operations the module called since the last clear, named
	// after the lua_env_ function without its prefix: "get_handle_int",
	// "allocate_double", "create_array", "allocate_array", "register_enum", ...
	const std::vector<std::string> &host_calls() const;
	// Handles made by allocate_double and allocate_array since the last clear, in order.
	const std::vector<lua_env_value_t> &allocated() const;
	void clear_host_calls();

	// Misuse of the host seen since the last clear, as the environment
	// reports it (an unknown environment, a handle that is not one of the
	// call, a value read as another type, an array record the host did not
	// make, a registration fault), and calls the test host could not make.
	const std::vector<std::string> &errors() const;
	void clear_errors();

	struct State; // the recorder, the module and the environment, opaque to tests

private:
	TestHost();
	Result run(const std::string &lua_name, lua_env_t env, const std::vector<Arg> *args,
		   const char *what);
	State *state_;
};

} // namespace vantrel::test
