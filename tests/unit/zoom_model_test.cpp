// zoom_model_test.cpp - the zoom limit and both spaced-zoom mappings, at the 32-bit extremes too
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fixed_point.h"
#include "zoom_model.h"

namespace vantrel {
namespace {

constexpr fixed_t L6 = 393216; // 1920 over 320

std::optional<fixed_t> spaced(fixed_t limit, fixed_t z)
{
	fixed_t s = 0x12345678;
	if (!spaced_zoom(limit, z, &s))
		return std::nullopt;
	return s;
}

struct SpacedCase {
	fixed_t z;
	std::optional<fixed_t> s;
};

TEST(ZoomModel, SpacedZoomOfAZoomFactor)
{
	const SpacedCase cases[] = {
		{ fixed_from_double(1.0), 0 },
		{ fixed_from_double(1.5), 26214 },
		{ fixed_from_double(2.0), 39322 },
		{ fixed_from_double(3.0), 52429 },
		{ fixed_from_double(6.0), 65535 },
		{ fixed_from_double(12.0), 72090 },
		{ fixed_from_double(100.0), 77857 },
		{ fixed_from_double(0.5), std::nullopt }, // below 1: negative, fails
		{ 65535, std::nullopt },
		{ 65537, 1 },
		{ fixed_from_double(-1.0), 157286 },
		// Tiny values wrap inside k = (1 - z) / z.
		{ 1, 78643 },
		{ 2, 1718072115 },
		{ 3, std::nullopt },
		{ -1, 78643 },
		{ -2, 1718072115 },
		{ fixed_from_double(-32766.0), 78645 },
		{ fixed_from_double(-32767.0), std::nullopt },
		{ INT32_MIN, std::nullopt },
		{ INT32_MAX, 78641 },
		// A zero zoom factor would be a zero divisor: it fails instead.
		{ 0, std::nullopt },
	};
	for (const SpacedCase &c : cases) {
		SCOPED_TRACE("z = " + std::to_string(c.z));
		EXPECT_EQ(spaced(L6, c.z), c.s);
	}
}

TEST(ZoomModel, SpacedZoomFailsWithoutALimitAboveOne)
{
	const struct {
		int32_t max_width;
		int32_t min_width;
	} limits_cases[] = {
		{ 1920, 1920 },  // limit 1.0
		{ 1920, 3840 },  // limit 0.5
		{ 1920, 0 },     // no limit known
		{ 1920, 65536 }, // minimum width 0 in Q16.16
		{ 1920, 131072 }, { 1920, INT32_MIN },
		{ -32768, -1 },   // the quotient wraps to -32768.0
		{ INT32_MIN, 1 }, // maximum width 0 in Q16.16
	};
	const fixed_t zooms[] = { 0,
				  1,
				  fixed_from_double(0.5),
				  fixed_from_double(1.0),
				  fixed_from_double(2.0),
				  fixed_from_double(6.0),
				  INT32_MAX,
				  INT32_MIN };
	for (const auto &l : limits_cases) {
		const fixed_t limit = zoom_limit(l.max_width, l.min_width);
		for (const fixed_t z : zooms) {
			SCOPED_TRACE(std::to_string(l.max_width) + " over "
				     + std::to_string(l.min_width) + ", z = " + std::to_string(z));
			EXPECT_EQ(spaced(limit, z), std::nullopt);
		}
	}
}

TEST(ZoomModel, ZoomLimitAtTheExtremes)
{
	const struct {
		int32_t max_width;
		int32_t min_width;
		fixed_t limit;
	} cases[] = {
		{ 32767, 1, 2147418112 },   { -32768, -2, 1073741824 },
		{ -32768, -1, INT32_MIN },  { INT32_MAX, 1, -65536 },
		{ INT32_MIN, 1, 0 },        { 1920, INT32_MAX, -125829120 },
		{ 1920, -1, -125829120 },   { 1920, 65536, FIXED_FAILURE },
		{ 1920, 0, FIXED_FAILURE },
	};
	for (const auto &c : cases)
		EXPECT_EQ(zoom_limit(c.max_width, c.min_width), c.limit)
			<< c.max_width << " over " << c.min_width;
}

TEST(ZoomModel, ZoomFactorOfASpacedZoom)
{
	EXPECT_EQ(get_zoom_factor(L6, 0), 65536);
	EXPECT_EQ(get_zoom_factor(L6, 32768), 112348); // 1.71429443359375
	EXPECT_EQ(get_zoom_factor(L6, 65536), 393204); // 5.99981689453125

	// Both directions agree to within rounding over the whole range.
	for (const double z : { 1.0, 1.5, 2.0, 3.0, 4.5, 6.0 }) {
		const std::optional<fixed_t> s = spaced(L6, fixed_from_double(z));
		ASSERT_TRUE(s.has_value());
		EXPECT_NEAR(fixed_to_double(get_zoom_factor(L6, *s)), z, 0.001) << "z = " << z;
	}

	// At a limit of 32767.0 the narrowest end wraps to -32768.0.
	EXPECT_EQ(get_zoom_factor(2147418112, 65536), INT32_MIN);
}

// Every spaced zoom from 0 to 1 and limits from just above 1.0 to the largest
// there is: no division traps, and (short of the wrap at the very top) the
// factor rises from 1.0 to at most the limit.
TEST(ZoomModel, ZoomFactorNeverDividesByZero)
{
	const fixed_t limit_cases[]
		= { 65537, 65538, 131072, L6, 1073741824, 2147418112, INT32_MAX };
	for (const fixed_t limit : limit_cases) {
		fixed_t previous = 0;
		for (fixed_t s = 0; s <= 0x10000; ++s) {
			const fixed_t z = get_zoom_factor(limit, s);
			if (limit > 1073741824)
				continue;
			ASSERT_GE(z, previous) << "limit " << limit << ", s " << s;
			ASSERT_GE(z, 0x10000) << "limit " << limit << ", s " << s;
			ASSERT_LE(z, limit) << "limit " << limit << ", s " << s;
			previous = z;
		}
	}
}

} // namespace
} // namespace vantrel
