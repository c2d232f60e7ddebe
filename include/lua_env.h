/* lua_env.h - the camera's Lua environment host, as the module sees it */
#ifndef VANTREL_LUA_ENV_H
#define VANTREL_LUA_ENV_H

#include <stddef.h>
#include <stdint.h>

#include "abi_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t lua_env_t;          /* environment handle, pointer-sized, 0 = invalid */
typedef uint32_t  lua_env_value_t;    /* value handle, 0 = no value */
typedef lua_env_value_t (*lua_env_callback_t)(lua_env_t lua_env,
                                              const lua_env_value_t *handles);

typedef struct lua_env_array {
    uint32_t         reserved;        /* word 1, not used by the module */
    lua_env_value_t *slots;           /* word 2, one handle per element */
} lua_env_array_t;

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

int32_t          lua_env_get_handle_int(lua_env_t env, lua_env_value_t handle);
double           lua_env_get_handle_double(lua_env_t env, lua_env_value_t handle);
void            *lua_env_get_handle_data(lua_env_t env, lua_env_value_t handle);
lua_env_value_t  lua_env_allocate_double(lua_env_t env, double value);
lua_env_array_t *lua_env_create_array(int32_t count);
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
