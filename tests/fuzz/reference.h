// reference.h - exact integer models of the Q16.16 operations and the parameter parser
//
// Written from the rounding rules, not from the module's code: every result is
// the exact rational value rounded as the rule says, computed with integers
// wide enough that nothing overflows. The fuzz targets compare the module
// against these.
#pragma once

#include <cstdint>

namespace vantrel::reference {

// Low 32 bits of v as two's complement.
int32_t wrap32(int64_t v);

int32_t from_int(int32_t n);
int32_t add(int32_t a, int32_t b);
int32_t sub(int32_t a, int32_t b);

// a * 65536 / b rounded to nearest, halves away from zero, then wrapped; b != 0.
int32_t div(int32_t a, int32_t b);

// a * b / 65536 rounded to nearest, halves up, then wrapped.
int32_t mul(int32_t a, int32_t b);

// x * 65536 with 0.5 added (x > 0) or subtracted (otherwise) in double
// precision, truncated toward zero, saturated; NaN gives 0.
int32_t from_double(double x);

// Bit pattern of q * 2^-16.
uint64_t to_double_bits(int32_t q);

// Base-10 integer text as strtol reads it in the C locale, saturated to int32.
int32_t parse_int(const char *text);

// Checks the models against hand-worked values; aborts on a mismatch.
void self_check();

} // namespace vantrel::reference
