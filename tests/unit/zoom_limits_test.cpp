// zoom_limits_test.cpp - getMaxZoomFactorWithUpscaling and WithoutUpscaling through their callbacks
#include <string>
#include <syslog.h>

#include <gtest/gtest.h>

#include "module_fixture.h"

namespace vantrel::test {
namespace {

class ZoomLimits : public ModuleTest
{ };

struct LimitCase {
	int32_t max_width;
	int32_t min_width;
	double limit;
	bool reads_max; // whether get_max_resolution is asked at all
};

TEST_F(ZoomLimits, WithUpscalingIsMaximumOverMinimumWidth)
{
	const LimitCase cases[] = {
		{ 1920, 320, 6.0, true },
		{ 1920, 7, 274.2857208251953, true },
		{ 1280, 1000, 1.279998779296875, true },
		{ 2592, 1944, 1.3333282470703125, true },
		{ 1920, 1920, 1.0, true },
		{ 32767, 1, 32767.0, true },
		// Widths enter Q16.16 with their low 16 bits only.
		{ 70000, 320, 13.949996948242188, true },
		{ 1920, 65537, 1920.0, true },
		// No minimum known: -1.0 without asking for the maximum.
		{ 1920, 0, -1.0, false },
		// Minimum widths that are 0 in Q16.16: -1.0, not a division by zero.
		{ 1920, 65536, -1.0, true },
		{ 1920, 131072, -1.0, true },
		{ 1920, INT32_MIN, -1.0, true },
	};
	for (const LimitCase &c : cases) {
		SCOPED_TRACE(std::to_string(c.max_width) + " over " + std::to_string(c.min_width));
		standin::reset();
		standin::set_max_resolution(4, c.max_width, 1080);
		standin::set_minimum_width(4, c.min_width);

		const Result result = call_view("getMaxZoomFactorWithUpscaling", 4);
		ASSERT_EQ(result.kind, Result::Kind::Double);
		EXPECT_EQ(result.number, c.limit);
		EXPECT_EQ(standin::calls().get_minimum_resolution_aspect, 1);
		EXPECT_EQ(standin::calls().get_max_resolution, c.reads_max ? 1 : 0);
		EXPECT_EQ(standin::calls().last_resolution_view, 4);
	}
	EXPECT_TRUE(syslog_messages().empty());
}

TEST_F(ZoomLimits, WithUpscalingOfAnUnknownViewAreaIsMinusOne)
{
	EXPECT_EQ(call_view("getMaxZoomFactorWithUpscaling", 9).number, -1.0);
	EXPECT_EQ(standin::calls().get_max_resolution, 0);
}

// Without a bus the stream width cannot be had: the connection failure is
// logged, the result is -1.0 and the resolution library is never asked.
TEST_F(ZoomLimits, WithoutUpscalingFailsWithoutTheStreamWidth)
{
	standin::set_max_resolution(1, 1920, 1080);
	standin::set_minimum_width(1, 320);

	const Result result = call_view("getMaxZoomFactorWithoutUpscaling", 1);
	ASSERT_EQ(result.kind, Result::Kind::Double);
	EXPECT_EQ(result.number, -1.0);
	EXPECT_EQ(standin::calls().get_max_resolution, 0);
	EXPECT_EQ(standin::calls().get_minimum_resolution_aspect, 0);

	ASSERT_EQ(syslog_messages().size(), 1u);
	const LogMessage &message = syslog_messages()[0];
	EXPECT_EQ(message.priority, LOG_WARNING);
	const std::string prefix = "Could not connect to video proxy: ";
	EXPECT_EQ(message.text.compare(0, prefix.size(), prefix), 0) << message.text;
	EXPECT_GT(message.text.size(), prefix.size() + 1) << "no error text";
	EXPECT_EQ(message.text.back(), '\n');
}

} // namespace
} // namespace vantrel::test
