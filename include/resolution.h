/* resolution.h - the camera's resolution library: image limits per view area */
#ifndef VANTREL_RESOLUTION_H
#define VANTREL_RESOLUTION_H

#include <stddef.h>
#include <stdint.h>

#include "abi_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct resolution_aspect {
    int32_t aspect;                   /* not used by the module */
    int32_t min_width;                /* minimum width in pixels, 0 = no limit known */
    int32_t min_height;               /* not used by the module */
    int32_t reserved;                 /* not used by the module */
} resolution_aspect_t;

int get_max_resolution(int32_t *width, int32_t *height, int32_t view);
int get_minimum_resolution_aspect(resolution_aspect_t *aspect, int32_t view);

ABI_ASSERT(sizeof(resolution_aspect_t) == 16, "aspect record is four words");
ABI_ASSERT(offsetof(resolution_aspect_t, min_width) == 4, "minimum width is word 2");

#ifdef __cplusplus
}
#endif

#endif /* VANTREL_RESOLUTION_H */
