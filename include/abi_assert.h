/* abi_assert.h - compile-time checks of the platform records' word layout */
#ifndef VANTREL_ABI_ASSERT_H
#define VANTREL_ABI_ASSERT_H

#ifdef __cplusplus
#define ABI_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ABI_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#endif /* VANTREL_ABI_ASSERT_H */
