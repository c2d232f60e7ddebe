// fixed_point_answers.h - Q16.16 results worked out by hand from the rounding rules, at the edges
//
// The module's operations (tests/unit/fixed_point_test.cpp) and the exact reference model of
// the fuzz targets (tests/fuzz/reference.cpp) are both checked against these tables. The
// expected values are written out rather than computed: a computed expectation would repeat
// whatever mistake the code makes.
#pragma once

#include <cfloat>
#include <cstdint>
#include <limits>

namespace vantrel::answers {

constexpr int32_t MIN = INT32_MIN;
constexpr int32_t MAX = INT32_MAX;
constexpr double INF = std::numeric_limits<double>::infinity();

// fixed_from_double(x)
struct FromDouble {
	double x;
	int32_t q;
};

constexpr FromDouble from_double[] = {
	{ 0.0, 0 },
	{ -0.0, 0 }, // takes the x <= 0 branch: -0.5 truncates to 0
	{ 0.25, 16384 },
	{ -0.5, -32768 },
	{ 0.1, 6554 },
	{ 1.0, 0x10000 },
	// Steps of 2^-16: halves go away from zero, the rest to the nearest.
	{ 0.5 / 65536, 1 },
	{ -0.5 / 65536, -1 },
	{ 1.5 / 65536, 2 },
	{ 2.5 / 65536, 3 },
	{ 0.7 / 65536, 1 },
	{ -0.7 / 65536, -1 },
	{ 0.4 / 65536, 0 },
	{ -0.4 / 65536, 0 },
	{ 1.0 / 65536, 1 },
	{ -1.0 / 65536, -1 },
	// The 0.5 is added in double precision: the largest double below 0.5, plus 0.5, is a
	// tie that rounds to 1.0.
	{ 0x1.fffffffffffffp-2 / 65536, 1 },
	{ -0x1.fffffffffffffp-2 / 65536, -1 },
	// Just below 1.5 steps, plus 0.5, is 2 - 2^-52: a double, truncated to 1.
	{ 0x1.7ffffffffffffp+0 / 65536, 1 },
	{ DBL_TRUE_MIN, 0 },
	// The ends of the range, and saturation past them instead of a wrap.
	{ 32767.99, 2147482993 },
	{ 2147483647.0 / 65536, MAX },
	{ 2147483647.5 / 65536, MAX },  // t = 2^31 exactly: saturated
	{ 2147483647.25 / 65536, MAX }, // t = 2^31 - 0.25: truncated
	{ 32768.0, MAX },
	{ 40000.0, MAX },
	{ 1e300, MAX },
	{ DBL_MAX, MAX },
	{ INF, MAX },
	{ -2147483646.5 / 65536, -2147483647 }, // t = -2^31 + 1
	{ -2147483647.5 / 65536, MIN },         // t = -2^31: truncated
	{ -32768.0, MIN },                      // t = -2^31 - 0.5, truncated to -2^31
	{ -2147483648.5 / 65536, MIN },         // t = -2^31 - 1 exactly: saturated
	{ -32768.0 - 1.0 / 65536, MIN },
	{ -40000.0, MIN },
	{ -1e300, MIN },
	{ -DBL_MAX, MIN },
	{ -INF, MIN },
	// Not a number: the module's choice is 0.
	{ std::numeric_limits<double>::quiet_NaN(), 0 },
};

// fixed_from_int(n): only the low 16 bits of n survive.
struct FromInt {
	int32_t n;
	uint32_t bits;
};

constexpr FromInt from_int[] = {
	{ 0, 0x00000000 },     { 1, 0x00010000 },      { -1, 0xFFFF0000 },
	{ 100, 0x00640000 },   { 32767, 0x7FFF0000 },  { -32768, 0x80000000 },
	{ 32768, 0x80000000 }, { -32769, 0x7FFF0000 }, { 65536, 0x00000000 },
	{ 70000, 0x11700000 }, // 4464
	{ MAX, 0xFFFF0000 },   { MIN, 0x00000000 },    { -65537, 0xFFFF0000 },
};

// a op b
struct Binary {
	int32_t a;
	int32_t b;
	int32_t result;
};

// fixed_add and fixed_sub wrap in 32 bits.
constexpr Binary add[] = {
	{ 0x10000, 0x10000, 0x20000 },
	{ -0x10000, 0x8000, -0x8000 },
	{ MAX, 1, MIN },
	{ MIN, MIN, 0 },
};

constexpr Binary sub[] = {
	{ 0x10000, 6 << 16, -(5 << 16) },
	{ MIN, 1, MAX },
	{ 0, MIN, MIN },
};

// fixed_div: rounded to nearest for both signs of the divisor, then cut to 32 bits.
constexpr Binary div[] = {
	{ 50 << 16, 100 << 16, 32768 },
	{ 33 << 16, 100 << 16, 21627 },
	{ 1920 << 16, 7 << 16, 17975589 },
	{ 6 << 16, -(5 << 16), -78643 }, // -78643.2
	{ -(6 << 16), 5 << 16, -78643 },
	{ -(6 << 16), -(5 << 16), 78643 },
	// Exact halves of a step go away from zero.
	{ 1, 2 << 16, 1 },
	{ -1, 2 << 16, -1 },
	{ 1, -(2 << 16), -1 },
	{ -1, -(2 << 16), 1 },
	{ 0, 3, 0 },
	{ 0, -3, 0 },
	// The 64-bit quotient is cut to its low 32 bits.
	{ MAX, 1, -65536 }, // low 32 bits of 0x7fffffff0000
	{ MIN, 1, 0 },
	{ MIN, -1, 0 }, // 2^47 wraps to 0
	{ MIN, MIN, 0x10000 },
	{ MAX, MAX, 0x10000 },
	{ 1, MIN, 0 },
	{ 0x10000, 2, MIN }, // 32768.0 wraps to -32768.0
};

// fixed_mul: (p + 32768) >> 16, so a half step goes up, toward plus infinity; then cut.
constexpr Binary mul[] = {
	{ -78643, -32768, 39322 }, // -1.2 * -0.5 = 0.6
	{ 66, 6553600, 6600 },     // a speed of 66 units in percent
	{ 0x10000, 0x10000, 0x10000 },
	{ 0x10000, -0x10000, -0x10000 },
	{ 1, 32768, 1 },
	{ -1, 32768, 0 },
	{ -1, 32769, -1 },
	{ MIN, MIN, 0 }, // 2^46 wraps to 0
	{ MAX, MAX, -65536 },
	{ MIN, MAX, 32768 },
	{ 0, MIN, 0 },
};

// fixed_to_double(q): exact, q times 2^-16.
struct ToDouble {
	int32_t q;
	double x;
};

constexpr ToDouble to_double[] = {
	{ 0, 0.0 },
	{ 0x10000, 1.0 },
	{ -0x10000, -1.0 },
	{ 393216, 6.0 },
	{ 1, 0x1p-16 },
	{ -1, -0x1p-16 },
	{ 17975589, 274.2857208251953 },
	{ MAX, 32767.9999847412109375 },
	{ MIN, -32768.0 },
};

} // namespace vantrel::answers
