// position_test.cpp - getPosition: the position group read, scaled, and handed back as an array
#include <string>
#include <syslog.h>
#include <vector>

#include <gtest/gtest.h>

#include "module_fixture.h"

namespace vantrel::test {
namespace {

using groupstore::float_member;
using groupstore::int_member;

class Position : public ModuleTest
{
protected:
	void SetUp() override
	{
		ModuleTest::SetUp();
		limits(1, 1920, 320); // zoom limit 6.0
	}

	static void limits(int32_t view, int32_t max_width, int32_t min_width)
	{
		standin::set_max_resolution(view, max_width, 1080);
		standin::set_minimum_width(view, min_width);
	}

	static void publish(int32_t view, int32_t zoom, float tilt, float pan)
	{
		ASSERT_TRUE(groupstore::local().publish("PTZ_POSITION_IS" + std::to_string(view),
							{ int_member("ZOOM_QUELM", zoom),
							  float_member("TILT_DEG", tilt),
							  float_member("PAN_DEG", pan) }));
	}

	static void expect_empty(const Result &result)
	{
		ASSERT_EQ(result.kind, Result::Kind::Array);
		EXPECT_TRUE(result.null_record);
		EXPECT_TRUE(result.array.empty());
		EXPECT_EQ(result.type, "array of core.double");
		EXPECT_EQ(host().host_calls(),
			  (std::vector<std::string> { "get_handle_int", "allocate_array" }));
	}
};

struct PositionCase {
	float pan;
	float tilt;
	int32_t zoom;
	std::vector<double> position;
};

TEST_F(Position, PanTiltAndZoomFactor)
{
	const PositionCase cases[] = {
		{ 90.0F, -45.0F, 1, { 0.5, -0.25, 1.0 } },
		{ 0.0F, 0.0F, 5000, { 0.0, 0.0, 1.71429443359375 } },
		{ 0.0F, 0.0F, 9999, { 0.0, 0.0, 5.99981689453125 } },
		{ 0.0F, 0.0F, 2, { 0.0, 0.0, 1.000091552734375 } },
		{ -180.0F, 180.0F, 1, { -1.0, 1.0, 1.0 } },
		// Divided by 180.0, not multiplied by its reciprocal (0.06805555555555556).
		{ 0.0F, 12.25F, 1, { 0.0, 0.06805555555555555, 1.0 } },
		// The float is widened before the division, not divided as a float.
		{ 0.1F, 0.0F, 1, { 0.0005555555638339784, 0.0, 1.0 } },
	};
	for (const PositionCase &c : cases) {
		SCOPED_TRACE("pan " + std::to_string(c.pan) + ", tilt " + std::to_string(c.tilt)
			     + ", zoom " + std::to_string(c.zoom));
		publish(1, c.zoom, c.tilt, c.pan);
		const Result result = call_view("getPosition", 1);
		ASSERT_EQ(result.kind, Result::Kind::Array);
		EXPECT_FALSE(result.null_record);
		EXPECT_EQ(result.array, c.position);
	}
	EXPECT_TRUE(syslog_messages().empty());
}

TEST_F(Position, ReadsTheGroupOfTheViewAreaAndBuildsTheArrayInSlotOrder)
{
	publish(1, 1, -45.0F, 90.0F);
	const Result result = call_view("getPosition", 1);

	EXPECT_EQ(standin::calls().sc_get_group, 1);
	EXPECT_EQ(standin::calls().last_group_name, "PTZ_POSITION_IS1");
	EXPECT_EQ(standin::calls().last_group_flags, 0);
	const std::vector<standin::GroupEntry> &entries = standin::calls().last_group_entries;
	ASSERT_EQ(entries.size(), 3u);
	const char *names[] = { "ZOOM_QUELM", "TILT_DEG", "PAN_DEG" };
	for (size_t i = 0; i < 3; ++i) {
		EXPECT_EQ(entries[i].name, names[i]);
		EXPECT_EQ(entries[i].size, 4);
		EXPECT_EQ(entries[i].reserved, 0);
	}

	// A record of three slots, then pan, tilt and zoom made in that order and
	// put into slots 0, 1 and 2, then the array.
	EXPECT_EQ(host().host_calls(),
		  (std::vector<std::string> { "get_handle_int", "create_array", "allocate_double",
					      "allocate_double", "allocate_double",
					      "allocate_array" }));
	ASSERT_EQ(host().allocated().size(), 4u);
	ASSERT_EQ(result.kind, Result::Kind::Array);
	EXPECT_EQ(result.type, "array of core.double");
	EXPECT_EQ(result.slots,
		  (std::vector<lua_env_value_t>(host().allocated().begin(),
						host().allocated().begin() + 3)));
	EXPECT_EQ(result.array, (std::vector<double> { 0.5, -0.25, 1.0 }));
}

TEST_F(Position, NamesTheGroupAfterTheViewArea)
{
	for (const int32_t view : { 12, 0, -1, INT32_MIN }) {
		limits(view, 1920, 320);
		publish(view, 1, 0.0F, 9.0F);
		const Result result = call_view("getPosition", view);
		EXPECT_EQ(standin::calls().last_group_name,
			  "PTZ_POSITION_IS" + std::to_string(view));
		EXPECT_EQ(result.array, (std::vector<double> { 0.05, 0.0, 1.0 }))
			<< "view " << view;
	}
}

TEST_F(Position, ShortReadIsLoggedAndGivesAnEmptyArray)
{
	// Two of the three members, no group at all, and only another view area's group.
	ASSERT_TRUE(groupstore::local().publish(
		"PTZ_POSITION_IS1",
		{ int_member("ZOOM_QUELM", 1), float_member("TILT_DEG", 0.0F) }));
	ASSERT_TRUE(groupstore::local().publish("PTZ_POSITION_IS3",
						{ int_member("ZOOM_QUELM", 1),
						  float_member("TILT_DEG", 0.0F),
						  float_member("PAN_DEG", 0.0F) }));
	for (const int32_t view : { 1, 2, 33 }) {
		SCOPED_TRACE("view " + std::to_string(view));
		clear_logs();
		host().clear_host_calls();
		expect_empty(call_view("getPosition", view));

		ASSERT_EQ(syslog_messages().size(), 1u);
		EXPECT_EQ(syslog_messages()[0].priority, LOG_WARNING);
		EXPECT_EQ(syslog_messages()[0].text, "Could not read ptz parameters.");
	}
	EXPECT_EQ(standin::calls().get_minimum_resolution_aspect, 0);
	EXPECT_EQ(standin::calls().get_max_resolution, 0);
}

TEST_F(Position, ZoomValueOutsideItsRangeGivesAnEmptyArray)
{
	for (const int32_t zoom : { 0, 10000, -1, INT32_MIN, INT32_MAX }) {
		SCOPED_TRACE("zoom " + std::to_string(zoom));
		host().clear_host_calls();
		publish(1, zoom, 1.0F, 1.0F);
		expect_empty(call_view("getPosition", 1));
	}
	EXPECT_TRUE(syslog_messages().empty());
	EXPECT_EQ(standin::calls().get_minimum_resolution_aspect, 0);
	EXPECT_EQ(standin::calls().get_max_resolution, 0);
}

TEST_F(Position, ZoomLimitNotAboveOneGivesAnEmptyArray)
{
	const struct {
		int32_t max_width;
		int32_t min_width;
	} cases[] = {
		{ 1920, 1920 },  // limit 1.0
		{ 1920, 3840 },  // limit 0.5
		{ 1920, 0 },     // no limit known
		{ 1920, 65536 }, // minimum width 0 in Q16.16: no division by zero
		{ 1920, 131072 }, { 1920, INT32_MIN }, { 0, 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.max_width) + " over " + std::to_string(c.min_width));
		host().clear_host_calls();
		limits(1, c.max_width, c.min_width);
		publish(1, 5000, 1.0F, 1.0F);
		expect_empty(call_view("getPosition", 1));
	}
	EXPECT_TRUE(syslog_messages().empty());
}

TEST_F(Position, WrappedZoomFactorGivesAnEmptyArray)
{
	limits(1, 32767, 1); // limit 32767.0
	publish(1, 9998, 0.0F, 0.0F);
	Result result = call_view("getPosition", 1);
	EXPECT_EQ(result.array, (std::vector<double> { 0.0, 0.0, 7281.777770996094 }));

	// At 9999 the Q16.16 zoom factor wraps to -32768.0.
	host().clear_host_calls();
	publish(1, 9999, 0.0F, 0.0F);
	expect_empty(call_view("getPosition", 1));
	EXPECT_TRUE(syslog_messages().empty());
}

} // namespace
} // namespace vantrel::test
