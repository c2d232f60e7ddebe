// test_host.h - a recording Lua environment host that loads libvantrel.so as the camera does
//
// The test executables define every lua_env_* symbol (here) and the platform
// stand-ins (host/platform), export them with -rdynamic, and dlopen the built
// module. Values live in a handle table, so a test can call a registered
// callback exactly as the camera's host would and read back what it answered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lua_env.h"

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

// What a callback handed back, decoded through the handle table.
struct Result {
	enum class Kind { None, Double, Array, Invalid } kind = Kind::Invalid;
	double number = 0.0;                // Kind::Double
	std::vector<double> array;          // Kind::Array; empty for a null record
	bool null_record = false;           // Kind::Array made from a null record
	std::vector<lua_env_value_t> slots; // Kind::Array: the record's slot handles
	std::string type;                   // "core.double", or "array of " and the element type
};

// One Lua argument: an int, a double, or an enumeration member value.
struct Arg {
	enum class Kind { Int, Double, Enum } kind;
	int32_t i;
	double d;
};
Arg int_arg(int32_t value);
Arg double_arg(double value);
Arg enum_arg(int32_t member_value);

class TestHost
{
public:
	static TestHost &instance();

	// dlopen()s the module (VANTREL_MODULE_PATH unless given), finds the four
	// entry points and runs the three registration calls in order. The module
	// stays mapped for the process (it is linked -z nodelete); a second load
	// only registers again. False, with a message, on failure.
	bool load(std::string *error, const std::string &path = {});

	// The module's entry points, for tests that call them directly.
	// Each runs GLib's default main context until idle afterwards, like every call.
	void unload();                // orbVantrel_unload
	void register_types();        // orbVantrel_register_types with env()
	void register_functions();    // orbVantrel_register_functions with env()
	void registration_complete(); // orbVantrel_registration_complete
	bool loaded() const;
	void *module_handle() const; // what dlopen() gave

	lua_env_t env() const; // the environment handle given to the module
	const std::vector<Registration> &registrations() const;
	const std::vector<RegisteredFunction> &functions() const;
	const RegisteredFunction *function(const std::string &lua_name) const;
	void clear_registrations();

	// Calls the callback registered for lua_name with fresh handles for args.
	Result call(const std::string &lua_name, const std::vector<Arg> &args);
	// Calls a callback with a handle list of the caller's making (null allowed).
	lua_env_value_t call_raw(const std::string &lua_name, lua_env_t env,
				 const lua_env_value_t *handles);
	Result decode(lua_env_value_t handle) const;
	// A fresh handle holding arg, for call_raw.
	lua_env_value_t make_handle(const Arg &arg);

	// Order of the host operations the module called since the last clear, named
	// after the lua_env_ function without its prefix: "get_handle_int",
	// "allocate_double", "create_array", "allocate_array", "register_enum", ...
	const std::vector<std::string> &host_calls() const;
	// Handles made by allocate_double and allocate_array since the last clear, in order.
	const std::vector<lua_env_value_t> &allocated() const;
	void clear_host_calls();

	// Misuse of the host seen since the last clear: an unknown environment, a
	// handle that names nothing or a value of another kind, an argument count
	// that differs from the registered one, an array record the host did not make.
	const std::vector<std::string> &errors() const;
	void clear_errors();

	// Handles live until this; a test fixture clears them between tests.
	void clear_handles();
	size_t live_handles() const;

	struct State; // the handle table and the records, opaque to tests

private:
	TestHost();
	State *state_;
};

} // namespace vantrel::test
