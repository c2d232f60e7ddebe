// pointing_test.cpp - a page's point and a script's move to the same place are the same command
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "pointing.h"

namespace vantrel::test {
namespace {

using services::MoveCommand;

// View area 1 as the fixture's stand-ins describe it: 1920 wide, 320 at the
// narrowest (zoom limit 6.0), the given highest speed.
description::ViewDescription view_area(int32_t max_speed_percent)
{
	description::ViewDescription view {};
	view.view = 1;
	view.max_width = 1920;
	view.max_height = 1080;
	view.min_width = 320;
	view.min_height = 180;
	view.max_speed_percent = max_speed_percent;
	return view;
}

class Pointing : public BusModuleTest
{ };

TEST_F(Pointing, PagePointIsTheCommandOfAScriptsMove)
{
	// speed: the fraction of the highest speed the page asks for (its speed slider).
	const struct {
		double pan_deg, tilt_deg, zoom;
		int32_t max_speed_percent;
		double speed;
	} cases[] = {
		{ 0, 0, 1, 100, 1 },          { 45, -22.5, 2, 100, 1 },
		{ -179.9, 89.9, 6, 50, 1 },   { 12.34, -0.01, 2.5, 37, 1 },
		{ 90.5, 30.25, 3.7, 100, 1 }, { -0.004, 0.004, 1.0001, 1, 1 },
		{ 180, -90, 5.999, 75, 1 },   { 10, 5, 2, 50, 0.5 },
		{ -30, 12, 1.5, 100, 0.05 },  { 7.5, -3, 3, 37, 0.35 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(::testing::Message()
			     << "pan " << c.pan_deg << " tilt " << c.tilt_deg << " zoom " << c.zoom
			     << " speed " << c.speed << " of " << c.max_speed_percent);
		coordinator_.clear_calls();
		move(1, c.pan_deg / 180.0, ABS, c.tilt_deg / 180.0, ABS, c.zoom, ABS,
		     c.speed * c.max_speed_percent / 100.0);
		const std::vector<services::MoveCall> calls = coordinator_.calls();
		ASSERT_EQ(calls.size(), 1u);

		const description::ViewDescription view = view_area(c.max_speed_percent);
		const MoveCommand page
			= camsim::point_command(view, c.pan_deg, c.tilt_deg, c.zoom, c.speed);
		const MoveCommand &script = calls[0].command;
		EXPECT_EQ(page.pan, script.pan);
		EXPECT_EQ(page.tilt, script.tilt);
		EXPECT_EQ(page.zoom, script.zoom);
		EXPECT_EQ(page.speed, script.speed);
		EXPECT_TRUE(page == script);

		// And the call the page's Move is recorded as carries the fields the script's did.
		const services::MoveCall call
			= camsim::move_call(view, page, "vantrel-camsim page", "page@127.0.0.1:1");
		EXPECT_EQ(call.values, calls[0].values);
		EXPECT_EQ(call.object_path, calls[0].object_path);
	}
}

} // namespace
} // namespace vantrel::test
