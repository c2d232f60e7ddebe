// test_module.cpp - a small module for testing the Lua host: its own enumeration and functions,
// a log of the entry points called, registration faults on request, entry points left out
//
// VANTREL_TEST_MODULE_LOG names a file that gets one line per entry point
// called; VANTREL_TEST_MODULE_FAULT makes the registration faulty in one way.
// Built once whole and once per entry point left out (VANTREL_TEST_OMIT).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lua_env.h"
#include "vantrel_module.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int calls = 0;
lua_env_value_t kept_handle = 0;
lua_env_array_t foreign_record = { 0, nullptr };

void log_entry(const char *name)
{
	const char *path = std::getenv("VANTREL_TEST_MODULE_LOG");
	if (!path || !*path)
		return;
	FILE *log = std::fopen(path, "a");
	if (!log)
		return;
	std::fprintf(log, "%s\n", name);
	std::fclose(log);
}

[[maybe_unused]] bool fault(const char *name)
{
	const char *wanted = std::getenv("VANTREL_TEST_MODULE_FAULT");
	return wanted && std::strcmp(wanted, name) == 0;
}

// add(core.int, core.double) -> core.double: the sum.
lua_env_value_t add(lua_env_t env, const lua_env_value_t *handles)
{
	calls++;
	kept_handle = handles[0];
	return lua_env_allocate_double(env,
				       lua_env_get_handle_int(env, handles[0])
					       + lua_env_get_handle_double(env, handles[1]));
}

// pick(testEnum) -> core.double: the member value as the module reads it.
lua_env_value_t pick(lua_env_t env, const lua_env_value_t *handles)
{
	calls++;
	int32_t value;
	std::memcpy(&value, lua_env_get_handle_data(env, handles[0]), sizeof(value));
	return lua_env_allocate_double(env, value);
}

// range(core.int n) -> array of core.double 1..n; a null record for n == 0.
lua_env_value_t range(lua_env_t env, const lua_env_value_t *handles)
{
	calls++;
	const int32_t count = lua_env_get_handle_int(env, handles[0]);
	if (count == 0)
		return lua_env_allocate_array(env, "core.double", nullptr, 0);
	lua_env_array_t *array = lua_env_create_array(count);
	if (!array)
		return 0;
	for (int32_t i = 0; i < count; i++)
		array->slots[i] = lua_env_allocate_double(env, i + 1);
	return lua_env_allocate_array(env, "core.double", array, 0);
}

// empty() -> array of core.double: a record of no slots.
lua_env_value_t empty(lua_env_t env, const lua_env_value_t *)
{
	calls++;
	lua_env_array_t *array = lua_env_create_array(0);
	if (!array)
		return 0;
	return lua_env_allocate_array(env, "core.double", array, 0);
}

// nothing() -> no result.
lua_env_value_t nothing(lua_env_t, const lua_env_value_t *)
{
	calls++;
	return 0;
}

// count() -> core.double: callbacks run so far, this one included.
lua_env_value_t count(lua_env_t env, const lua_env_value_t *)
{
	calls++;
	return lua_env_allocate_double(env, calls);
}

// misuse(core.int how) -> core.double: uses the host wrongly in one way.
lua_env_value_t misuse(lua_env_t env, const lua_env_value_t *handles)
{
	calls++;
	switch (lua_env_get_handle_int(env, handles[0])) {
	case 1: // a handle of an earlier call
		return lua_env_allocate_double(env, lua_env_get_handle_double(env, kept_handle));
	case 2: // a record the host did not make
		return lua_env_allocate_array(env, "core.double", &foreign_record, 0);
	case 3: // a result that is no handle
		return 0x7fffffff;
	case 4: // an array where a single value is registered
		return lua_env_allocate_array(env, "core.double", nullptr, 0);
	case 5: // another environment
		return lua_env_allocate_double(env + 1, 1.0);
	case 6: // a core.int read as a double
		return lua_env_allocate_double(env, lua_env_get_handle_double(env, handles[0]));
	case 7: { // a core.int read as an enumeration value
		int32_t value;
		std::memcpy(&value, lua_env_get_handle_data(env, handles[0]), sizeof(value));
		return lua_env_allocate_double(env, value);
	}
	case 8: // a core.double read as an int
		return lua_env_allocate_double(
			env, lua_env_get_handle_int(env, lua_env_allocate_double(env, 2.5)));
	default:
		return lua_env_allocate_double(env, 0.0);
	}
}

struct Row {
	const char *name;
	lua_env_callback_t callback;
	const char *parameters[3];
	const char *return_type;
	int32_t is_array;
};

const Row rows[] = {
	{ "add", add, { "core.int", "core.double", nullptr }, "core.double", 0 },
	{ "pick", pick, { "testEnum", nullptr }, "core.double", 0 },
	{ "range", range, { "core.int", nullptr }, "core.double", 1 },
	{ "empty", empty, { nullptr }, "core.double", 1 },
	{ "nothing", nothing, { nullptr }, nullptr, 0 },
	{ "count", count, { nullptr }, "core.double", 0 },
	{ "misuse", misuse, { "core.int", nullptr }, "core.double", 0 },
};

[[maybe_unused]] lua_env_value_t unregistered(lua_env_t, const lua_env_value_t *)
{
	return 0;
}

} // namespace

#if VANTREL_TEST_OMIT != 1
EXPORT void orbVantrel_register_types(lua_env_t env)
{
	log_entry("register_types");
	lua_env_register_enum(env, "testEnum");
	lua_env_register_enum_member(env, "testEnum", "ONE", 1);
	lua_env_register_enum_member(env, "testEnum", "FIVE", 5);
	lua_env_register_enum_member(env, "testEnum", "MINUS", -2);
	if (fault("unknown-enum"))
		lua_env_register_enum_member(env, "otherEnum", "TWO", 2);
	if (fault("duplicate-enum"))
		lua_env_register_enum(env, "testEnum");
}
#endif

#if VANTREL_TEST_OMIT != 2
EXPORT void orbVantrel_register_functions(lua_env_t env)
{
	log_entry("register_functions");
	for (const Row &row : rows) {
		lua_env_register_function(env, row.callback, row.name);
		for (const char *const *type = row.parameters; *type; ++type) {
			const char *name = *type;
			if (fault("unknown-type") && row.callback == add
			    && type == row.parameters + 1)
				name = "core.float";
			lua_env_register_function_parameter(env, row.callback, name, 0, 0);
		}
		if (row.return_type)
			lua_env_register_function_return(env, row.callback, row.return_type,
							 row.is_array, 0);
	}
	if (fault("duplicate-function"))
		lua_env_register_function(env, nothing, "add");
	if (fault("orphan-parameter"))
		lua_env_register_function_parameter(env, unregistered, "core.int", 0, 0);
	if (fault("orphan-return"))
		lua_env_register_function_return(env, unregistered, "core.double", 0, 0);
	if (fault("global-clash"))
		lua_env_register_function(env, unregistered, "print");
}
#endif

#if VANTREL_TEST_OMIT != 3
EXPORT void orbVantrel_registration_complete(void)
{
	log_entry("registration_complete");
}
#endif

#if VANTREL_TEST_OMIT != 4
EXPORT void orbVantrel_unload(void)
{
	log_entry("unload");
}
#endif
