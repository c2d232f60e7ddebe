/* vantrel_module.h - the entry points libvantrel.so exports to the host that loads it */
#ifndef VANTREL_MODULE_H
#define VANTREL_MODULE_H

#include "lua_env.h"

#ifdef __cplusplus
extern "C" {
#endif

void orbVantrel_register_types(lua_env_t lua_env);
void orbVantrel_register_functions(lua_env_t lua_env);
void orbVantrel_registration_complete(void);
void orbVantrel_unload(void);

#ifdef __cplusplus
}
#endif

#endif /* VANTREL_MODULE_H */
