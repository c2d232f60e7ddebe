// fixed_point_test.cpp - Q16.16 conversions and operations, bit for bit, at the edges
//
// Expected values are written out as bit patterns rather than computed: a
// computed expectation would repeat whatever mistake the code makes.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "fixed_point.h"
#include "fixed_table.h"

namespace vantrel {
namespace {

constexpr fixed_t MIN = INT32_MIN;
constexpr fixed_t MAX = INT32_MAX;

struct FromDouble {
	double x;
	fixed_t q;
};

TEST(FixedPoint, FromDoubleRoundsHalvesAwayFromZeroAndSaturates)
{
	const double below_half = std::nextafter(0.5, 0.0); // largest double below 0.5
	const FromDouble cases[] = {
		{ 0.0, 0 },
		{ -0.0, 0 },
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
		// The 0.5 is added in double precision: below_half + 0.5 rounds to 1.0.
		{ below_half / 65536, 1 },
		{ -below_half / 65536, -1 },
		{ DBL_TRUE_MIN, 0 },
		// The ends of the range, and saturation past them instead of a wrap.
		{ 32767.99, 2147482993 },
		{ 2147483647.0 / 65536, MAX },
		{ 2147483647.5 / 65536, MAX }, // t = 2^31 exactly
		{ 32768.0, MAX },
		{ 40000.0, MAX },
		{ DBL_MAX, MAX },
		{ std::numeric_limits<double>::infinity(), MAX },
		{ -32768.0, MIN }, // t = -2^31 - 0.5, truncated to -2^31
		{ -32768.0 - 1.0 / 65536, MIN },
		{ -40000.0, MIN },
		{ -DBL_MAX, MIN },
		{ -std::numeric_limits<double>::infinity(), MIN },
		// Not a number: the module's choice is 0.
		{ std::numeric_limits<double>::quiet_NaN(), 0 },
	};
	for (const FromDouble &c : cases)
		EXPECT_EQ(fixed_from_double(c.x), c.q) << "x = " << c.x;
}

TEST(FixedPoint, FromIntKeepsOnlyTheLow16Bits)
{
	const struct {
		int32_t n;
		uint32_t bits;
	} cases[] = {
		{ 0, 0x00000000 },     { 1, 0x00010000 },     { -1, 0xFFFF0000 },
		{ 100, 0x00640000 },   { 32767, 0x7FFF0000 }, { -32768, 0x80000000 },
		{ 32768, 0x80000000 }, { 65536, 0x00000000 }, { 70000, 0x11700000 }, // 4464
		{ MAX, 0xFFFF0000 },   { MIN, 0x00000000 },   { -65537, 0xFFFF0000 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(static_cast<uint32_t>(fixed_from_int(c.n)), c.bits) << "n = " << c.n;
}

struct Binary {
	fixed_t a;
	fixed_t b;
	fixed_t result;
};

TEST(FixedPoint, DivRoundsToNearestForBothSignsOfTheDivisor)
{
	const Binary cases[] = {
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
		{ MAX, 1, -65536 },
		{ MIN, 1, 0 },
		{ MIN, -1, 0 },
		{ MIN, MIN, 0x10000 },
		{ MAX, MAX, 0x10000 },
		{ 1, MIN, 0 },
		{ 0x10000, 2, MIN }, // 32768.0 wraps to -32768.0
	};
	for (const Binary &c : cases)
		EXPECT_EQ(fixed_div(c.a, c.b), c.result) << c.a << " / " << c.b;
}

TEST(FixedPoint, MulRoundsHalfUpAndWraps)
{
	const Binary cases[] = {
		{ -78643, -32768, 39322 },
		{ 66, 6553600, 6600 },
		{ 0x10000, 0x10000, 0x10000 },
		{ 0x10000, -0x10000, -0x10000 },
		// (p + 32768) >> 16: a half step goes up, toward plus infinity.
		{ 1, 32768, 1 },
		{ -1, 32768, 0 },
		{ -1, 32769, -1 },
		{ MIN, MIN, 0 },
		{ MAX, MAX, -65536 },
		{ MIN, MAX, 32768 },
		{ 0, MIN, 0 },
	};
	for (const Binary &c : cases)
		EXPECT_EQ(fixed_mul(c.a, c.b), c.result) << c.a << " * " << c.b;
}

TEST(FixedPoint, ToDoubleUsesTheLibraryFactor)
{
	for (int n = 0; n <= 32; ++n)
		EXPECT_EQ(fx_xtod_tab[n], std::ldexp(1.0, -n)) << "entry " << n;

	EXPECT_EQ(fixed_to_double(0), 0.0);
	EXPECT_EQ(fixed_to_double(0x10000), 1.0);
	EXPECT_EQ(fixed_to_double(1), 0x1p-16);
	EXPECT_EQ(fixed_to_double(-1), -0x1p-16);
	EXPECT_EQ(fixed_to_double(17975589), 274.2857208251953);
	EXPECT_EQ(fixed_to_double(MAX), 32767.9999847412109375);
	EXPECT_EQ(fixed_to_double(MIN), -32768.0);
}

} // namespace
} // namespace vantrel
