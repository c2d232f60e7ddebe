/* param.h - the camera's parameter library: configuration values by name */
#ifndef VANTREL_PARAM_H
#define VANTREL_PARAM_H

#include <stdint.h>

#include "abi_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cli_options {
    int32_t words[8];                 /* owned by the library; the module only stores it */
} cli_options_t;

void  cli_resetOptions(cli_options_t *options);
char *cli_getCustomParam(const char *name, cli_options_t *options, int32_t *error);
                                      /* result released with free() */

ABI_ASSERT(sizeof(cli_options_t) == 32, "options record is eight words");

#ifdef __cplusplus
}
#endif

#endif /* VANTREL_PARAM_H */
