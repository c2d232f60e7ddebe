/* group_store.h - the camera's group store: named groups of published values */
#ifndef VANTREL_GROUP_STORE_H
#define VANTREL_GROUP_STORE_H

#include <stddef.h>
#include <stdint.h>

#include "abi_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sc_entry {
    const char *name;                 /* word 1: member name */
    int32_t     size;                 /* word 2: 4 */
    void       *value;                /* word 3: the 32-bit place that receives the value */
    int32_t     reserved;             /* word 4: 0 */
} sc_entry_t;

int sc_get_group(const char *group_name, sc_entry_t **entries, int32_t flags);
                                      /* entries: null-terminated list; returns members read */

#if UINTPTR_MAX == 0xFFFFFFFF
ABI_ASSERT(sizeof(sc_entry_t) == 16, "position entry is four words");
ABI_ASSERT(offsetof(sc_entry_t, size) == 4, "size is word 2");
ABI_ASSERT(offsetof(sc_entry_t, value) == 8, "value place is word 3");
ABI_ASSERT(offsetof(sc_entry_t, reserved) == 12, "reserved is word 4");
#endif

#ifdef __cplusplus
}
#endif

#endif /* VANTREL_GROUP_STORE_H */
