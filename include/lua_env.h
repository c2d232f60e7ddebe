/* lua_env.h - the camera's Lua environment host, as the module sees it */
#ifndef VANTREL_LUA_ENV_H
#define VANTREL_LUA_ENV_H

#include <stddef.h>
#include <stdint.h>

#include "abi_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * How the workstation's hosts serve these operations (vantrel-host and the
 * test host share one implementation, host/lua/environment.cpp):
 *
 * - Misuse: an environment other than the one the host gave, a handle that
 *   is not one of the current call, a value read by the operation of another
 *   type, an array record the host did not make in this call, a result that
 *   does not fit the registration. The host reports it (vantrel-host fails
 *   the call with a Lua error "NAME: the module misused the host: ..."; the
 *   test host records it) and the operation gives its failure value: -1, 0,
 *   0.0, a pointer to a zero word, or null.
 * - Registration faults (below) are reported the same way; those made
 *   before registration ends stop vantrel-host before any script runs,
 *   later ones are printed on standard error.
 */

typedef uintptr_t lua_env_t;          /* environment handle, pointer-sized, 0 = invalid */

/* Value handle, 0 = no value. A handle names one value for one call: the
 * callback's arguments and what the module makes during that call. When the
 * callback returns the host reads the result, then every handle and array
 * record of the call is gone; a handle kept for a later call is misuse. */
typedef uint32_t  lua_env_value_t;

/* Called with the host's environment and one handle per registered
 * parameter, in order; gives back 0 (no result) or a handle of this call:
 * a single value where the function registers a single return, an array
 * where it registers an array, and 0 where it registers none. A value of an
 * integer type handed back as "core.double" (a result or an array element)
 * reaches Lua as its number. */
typedef lua_env_value_t (*lua_env_callback_t)(lua_env_t lua_env,
                                              const lua_env_value_t *handles);

typedef struct lua_env_array {
    uint32_t         reserved;        /* word 1, not used by the module */
    lua_env_value_t *slots;           /* word 2, one handle per element */
} lua_env_array_t;

/* Registration: each gives 0, or -1 for a fault, which the module need not
 * examine. Faults: a name that is empty, registered twice or taken by a
 * type, a function or (when the host publishes them) a Lua global; a member
 * of an enumeration not registered; a type name that is not "core.int",
 * "core.double" or a registered enumeration; a parameter or return for a
 * callback never registered as a function, or a second return; more than 32
 * parameters; any registration once the host has ended registration (after
 * orbVantrel_registration_complete). The trailing reserved arguments are
 * passed as given and not interpreted. */
int  lua_env_register_enum(lua_env_t env, const char *enum_name);
int  lua_env_register_enum_member(lua_env_t env, const char *enum_name,
                                  const char *member_name, int32_t value);
int  lua_env_register_function(lua_env_t env, lua_env_callback_t callback,
                               const char *lua_name);
int  lua_env_register_function_parameter(lua_env_t env, lua_env_callback_t callback,
                                         const char *type_name,
                                         int32_t reserved1, int32_t reserved2);
int  lua_env_register_function_return(lua_env_t env, lua_env_callback_t callback,
                                      const char *type_name, int32_t is_array,
                                      int32_t reserved);

/* Each value is read by the operation of its own type only: a "core.int"
 * with lua_env_get_handle_int, a "core.double" with lua_env_get_handle_double,
 * an enumeration value with lua_env_get_handle_data. Any other read is
 * misuse and gives 0, 0.0 or a pointer to a zero word. */
int32_t          lua_env_get_handle_int(lua_env_t env, lua_env_value_t handle);
double           lua_env_get_handle_double(lua_env_t env, lua_env_value_t handle);
/* Never null: the first 32-bit word behind it is the member value, there
 * until the call ends. */
void            *lua_env_get_handle_data(lua_env_t env, lua_env_value_t handle);
/* A new handle of the current call; outside a call, misuse (0). */
lua_env_value_t  lua_env_allocate_double(lua_env_t env, double value);
/* Inside a call only: a record of exactly count slots (0 to 2^20), each 0,
 * with count in its first word, freed with the call; the slot list is not
 * null even for 0 slots, and holds no slot to read then. Outside a call or
 * for another count: misuse, null. */
lua_env_array_t *lua_env_create_array(int32_t count);
/* A handle of an array of type_name elements ("core.int", "core.double" or
 * an enumeration): its elements are the handles in the record's slots when
 * this is called, each of which must be a value of this call that is not an
 * array by the time the callback returns. A null record gives an array
 * without elements. */
lua_env_value_t  lua_env_allocate_array(lua_env_t env, const char *type_name,
                                        lua_env_array_t *array, int32_t reserved);

#if UINTPTR_MAX == 0xFFFFFFFF
/* On the camera's 32-bit targets the records are plain words. */
ABI_ASSERT(sizeof(lua_env_t) == 4, "environment handle is one word");
ABI_ASSERT(sizeof(lua_env_array_t) == 8, "array record is two words");
ABI_ASSERT(offsetof(lua_env_array_t, slots) == 4, "slot list is word 2");
#endif

#ifdef __cplusplus
}
#endif

#endif /* VANTREL_LUA_ENV_H */
