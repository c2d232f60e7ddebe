// lua_env.cpp - the lua_env_* symbols the module binds to, served by the current environment
//
// These are the C entry points of the host; nothing thrown inside may cross
// them, and a call while no environment serves the module gets the failure value.
#include "lua_env.h"

#include <cerrno>
#include <cstdio>

#include "environment.h"

using vantrel::luahost::Environment;

namespace {

Environment *host_for(const char *operation)
{
	Environment *host = Environment::current();
	if (!host)
		std::fprintf(stderr, "%s: %s called with no host serving the module\n",
			     program_invocation_short_name, operation);
	return host;
}

} // namespace

#define LUA_ENV_EXPORT extern "C" __attribute__((visibility("default")))

// Every operation: the host's answer, or the failure value when there is no
// host or the host could not make the answer.
#define LUA_ENV_CALL(failure, call)                                                                \
	do {                                                                                       \
		Environment *host = host_for(__func__);                                            \
		if (!host)                                                                         \
			return failure;                                                            \
		try {                                                                              \
			return host->call;                                                         \
		} catch (...) {                                                                    \
			std::fprintf(stderr, "%s: %s failed\n", program_invocation_short_name,     \
				     __func__);                                                    \
			return failure;                                                            \
		}                                                                                  \
	} while (0)

LUA_ENV_EXPORT int lua_env_register_enum(lua_env_t env, const char *enum_name)
{
	LUA_ENV_CALL(-1, register_enum(env, enum_name));
}

LUA_ENV_EXPORT int lua_env_register_enum_member(lua_env_t env, const char *enum_name,
						const char *member_name, int32_t value)
{
	LUA_ENV_CALL(-1, register_enum_member(env, enum_name, member_name, value));
}

LUA_ENV_EXPORT int lua_env_register_function(lua_env_t env, lua_env_callback_t callback,
					     const char *lua_name)
{
	LUA_ENV_CALL(-1, register_function(env, callback, lua_name));
}

LUA_ENV_EXPORT int lua_env_register_function_parameter(lua_env_t env, lua_env_callback_t callback,
						       const char *type_name, int32_t reserved1,
						       int32_t reserved2)
{
	LUA_ENV_CALL(-1,
		     register_function_parameter(env, callback, type_name, reserved1, reserved2));
}

LUA_ENV_EXPORT int lua_env_register_function_return(lua_env_t env, lua_env_callback_t callback,
						    const char *type_name, int32_t is_array,
						    int32_t reserved)
{
	LUA_ENV_CALL(-1, register_function_return(env, callback, type_name, is_array, reserved));
}

LUA_ENV_EXPORT int32_t lua_env_get_handle_int(lua_env_t env, lua_env_value_t handle)
{
	LUA_ENV_CALL(0, handle_int(env, handle));
}

LUA_ENV_EXPORT double lua_env_get_handle_double(lua_env_t env, lua_env_value_t handle)
{
	LUA_ENV_CALL(0.0, handle_double(env, handle));
}

LUA_ENV_EXPORT void *lua_env_get_handle_data(lua_env_t env, lua_env_value_t handle)
{
	// Never null: the module reads the member value behind it at once.
	static uint64_t no_host_data;
	no_host_data = 0;
	LUA_ENV_CALL(static_cast<void *>(&no_host_data), handle_data(env, handle));
}

LUA_ENV_EXPORT lua_env_value_t lua_env_allocate_double(lua_env_t env, double value)
{
	LUA_ENV_CALL(0, allocate_double(env, value));
}

LUA_ENV_EXPORT lua_env_array_t *lua_env_create_array(int32_t count)
{
	LUA_ENV_CALL(nullptr, create_array(count));
}

LUA_ENV_EXPORT lua_env_value_t lua_env_allocate_array(lua_env_t env, const char *type_name,
						      lua_env_array_t *array, int32_t reserved)
{
	LUA_ENV_CALL(0, allocate_array(env, type_name, array, reserved));
}
