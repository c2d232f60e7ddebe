// fixed_point.h - Q16.16 arithmetic with the rounding the camera's PTZ values need
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace vantrel {

using fixed_t = int32_t;

constexpr fixed_t FIXED_ONE = 0x10000;
constexpr fixed_t FIXED_FAILURE = -FIXED_ONE; // -1.0, what failing queries give

static_assert(sizeof(fixed_t) == 4, "Q16.16 lives in one 32-bit word");

// Low 32 bits of a wider value, as two's complement: a wrap, never UB.
constexpr fixed_t fixed_wrap(int64_t value)
{
	return static_cast<fixed_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// Only the low 16 bits of n survive the shift.
constexpr fixed_t fixed_from_int(int32_t n)
{
	return static_cast<fixed_t>(static_cast<uint32_t>(n) << 16);
}

// Sums and differences of fixed_t wrap in 32 bits.
constexpr fixed_t fixed_sub(fixed_t a, fixed_t b)
{
	return static_cast<fixed_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

constexpr fixed_t fixed_add(fixed_t a, fixed_t b)
{
	return static_cast<fixed_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The 0.5 is added in double precision before truncation, so halves go away
// from zero; the conversion saturates instead of wrapping, and a NaN gives 0.
inline fixed_t fixed_from_double(double x)
{
	if (std::isnan(x))
		return 0;

	const double t = x > 0 ? x * 65536.0 + 0.5 : x * 65536.0 - 0.5;
	if (t >= 2147483648.0)
		return INT32_MAX;
	if (t <= -2147483649.0)
		return INT32_MIN;
	return static_cast<fixed_t>(t);
}

double fixed_to_double(fixed_t q);

// Rounded quotient, halves away from zero for either sign of b; b != 0.
constexpr fixed_t fixed_div(fixed_t a, fixed_t b)
{
	int64_t half = (b < 0 ? -static_cast<int64_t>(b) : static_cast<int64_t>(b)) / 2;
	if (a < 0)
		half = -half;
	const int64_t dividend = static_cast<int64_t>(a) * 65536 + half;
	return fixed_wrap(dividend / b);
}

// Rounded product; >> of a negative int64 is an arithmetic shift with GCC and Clang.
constexpr fixed_t fixed_mul(fixed_t a, fixed_t b)
{
	const int64_t product = static_cast<int64_t>(a) * b;
	return fixed_wrap((product + 32768) >> 16);
}

} // namespace vantrel
