// fixed_point_test.cpp - Q16.16 conversions and operations, bit for bit, at the edges
//
// The expected values are the hand-worked tables of fixed_point_answers.h, which the fuzz
// targets' reference model is checked against too.
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "fixed_point.h"
#include "fixed_point_answers.h"
#include "fixed_table.h"

namespace vantrel {
namespace {

TEST(FixedPoint, FromDoubleRoundsHalvesAwayFromZeroAndSaturates)
{
	for (const answers::FromDouble &c : answers::from_double)
		EXPECT_EQ(fixed_from_double(c.x), c.q) << "x = " << std::hexfloat << c.x;
}

TEST(FixedPoint, FromIntKeepsOnlyTheLow16Bits)
{
	for (const answers::FromInt &c : answers::from_int)
		EXPECT_EQ(static_cast<uint32_t>(fixed_from_int(c.n)), c.bits) << "n = " << c.n;
}

TEST(FixedPoint, AddAndSubWrap)
{
	for (const answers::Binary &c : answers::add)
		EXPECT_EQ(fixed_add(c.a, c.b), c.result) << c.a << " + " << c.b;
	for (const answers::Binary &c : answers::sub)
		EXPECT_EQ(fixed_sub(c.a, c.b), c.result) << c.a << " - " << c.b;
}

TEST(FixedPoint, DivRoundsToNearestForBothSignsOfTheDivisor)
{
	for (const answers::Binary &c : answers::div)
		EXPECT_EQ(fixed_div(c.a, c.b), c.result) << c.a << " / " << c.b;
}

TEST(FixedPoint, MulRoundsHalfUpAndWraps)
{
	for (const answers::Binary &c : answers::mul)
		EXPECT_EQ(fixed_mul(c.a, c.b), c.result) << c.a << " * " << c.b;
}

TEST(FixedPoint, ToDoubleUsesTheLibraryFactor)
{
	for (int n = 0; n <= 32; ++n)
		EXPECT_EQ(fx_xtod_tab[n], std::ldexp(1.0, -n)) << "entry " << n;

	for (const answers::ToDouble &c : answers::to_double)
		EXPECT_EQ(fixed_to_double(c.q), c.x) << "q = " << c.q;
}

} // namespace
} // namespace vantrel
