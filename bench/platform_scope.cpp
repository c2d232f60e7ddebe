// platform_scope.cpp - every platform entry point the module imports, passed on to the stand-ins
//
// In vantrel-bench-alloc the host's lua_env_* and the stand-ins of the
// resolution, parameter and group-store libraries live in a shared library
// of their own (vantrel-bench-platform). This executable defines the same
// symbols; an executable's definitions come first in the global scope, so
// the module binds to these, and each passes the call on to the library's
// (dlsym RTLD_NEXT) with platform_depth raised. What is allocated meanwhile
// is the platform's: on a camera, its own libraries and host do that work.
#include "platform_scope.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>

#include "group_store.h"
#include "lua_env.h"
#include "param.h"
#include "resolution.h"

namespace vantrel::bench {

thread_local int platform_depth = 0;

namespace {

std::atomic<long> entries { 0 };

template <typename F> F next_entry(const char *name)
{
	void *found = dlsym(RTLD_NEXT, name);
	if (!found) {
		std::fprintf(stderr, "platform_scope: no %s behind this executable\n", name);
		std::abort();
	}
	return reinterpret_cast<F>(found);
}

class Scope
{
public:
	Scope()
	{
		++platform_depth;
		entries.fetch_add(1, std::memory_order_relaxed);
	}
	~Scope() { --platform_depth; }
	Scope(const Scope &) = delete;
	Scope &operator=(const Scope &) = delete;
};

} // namespace

long platform_entries()
{
	return entries.load();
}

} // namespace vantrel::bench

// One definition per entry point: the same signature as the platform header's.
#define PLATFORM_ENTRY(ret, name, params, args)                                                    \
	extern "C" ret name params                                                                 \
	{                                                                                          \
		static const auto next = vantrel::bench::next_entry<ret(*) params>(#name);         \
		const vantrel::bench::Scope scope;                                                 \
		return next args;                                                                  \
	}

// clang-format off
PLATFORM_ENTRY(int, lua_env_register_enum, (lua_env_t env, const char *enum_name), (env, enum_name))
PLATFORM_ENTRY(int, lua_env_register_enum_member,
	       (lua_env_t env, const char *enum_name, const char *member_name, int32_t value),
	       (env, enum_name, member_name, value))
PLATFORM_ENTRY(int, lua_env_register_function,
	       (lua_env_t env, lua_env_callback_t callback, const char *lua_name),
	       (env, callback, lua_name))
PLATFORM_ENTRY(int, lua_env_register_function_parameter,
	       (lua_env_t env, lua_env_callback_t callback, const char *type_name, int32_t reserved1,
		int32_t reserved2),
	       (env, callback, type_name, reserved1, reserved2))
PLATFORM_ENTRY(int, lua_env_register_function_return,
	       (lua_env_t env, lua_env_callback_t callback, const char *type_name, int32_t is_array,
		int32_t reserved),
	       (env, callback, type_name, is_array, reserved))
PLATFORM_ENTRY(int32_t, lua_env_get_handle_int, (lua_env_t env, lua_env_value_t handle),
	       (env, handle))
PLATFORM_ENTRY(double, lua_env_get_handle_double, (lua_env_t env, lua_env_value_t handle),
	       (env, handle))
PLATFORM_ENTRY(void *, lua_env_get_handle_data, (lua_env_t env, lua_env_value_t handle),
	       (env, handle))
PLATFORM_ENTRY(lua_env_value_t, lua_env_allocate_double, (lua_env_t env, double value),
	       (env, value))
PLATFORM_ENTRY(lua_env_array_t *, lua_env_create_array, (int32_t count), (count))
PLATFORM_ENTRY(lua_env_value_t, lua_env_allocate_array,
	       (lua_env_t env, const char *type_name, lua_env_array_t *array, int32_t reserved),
	       (env, type_name, array, reserved))
PLATFORM_ENTRY(void, cli_resetOptions, (cli_options_t *options), (options))
PLATFORM_ENTRY(char *, cli_getCustomParam,
	       (const char *name, cli_options_t *options, int32_t *error), (name, options, error))
PLATFORM_ENTRY(int, get_max_resolution, (int32_t *width, int32_t *height, int32_t view),
	       (width, height, view))
PLATFORM_ENTRY(int, get_minimum_resolution_aspect, (resolution_aspect_t *aspect, int32_t view),
	       (aspect, view))
PLATFORM_ENTRY(int, sc_get_group, (const char *group_name, sc_entry_t **entries, int32_t flags),
	       (group_name, entries, flags))
// clang-format on
