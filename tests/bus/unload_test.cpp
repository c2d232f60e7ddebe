// unload_test.cpp - unload releases the coordinator proxy, then the video proxy
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus_fixture.h"

namespace vantrel::test {
namespace {

class Unload : public BusModuleTest
{ };

TEST_F(Unload, ReleasesCoordinatorThenVideo)
{
	EXPECT_EQ(view_area_width(1), 640.0);
	move(3, 0, CONT, 0, CONT, 0, CONT, 1.0);
	const void *video = state().video_proxy;
	const void *coordinator = state().coordinator_proxy;
	ASSERT_NE(video, nullptr);
	ASSERT_NE(coordinator, nullptr);
	clear_unref_calls();

	host().unload();
	EXPECT_EQ(module_unrefs(), (std::vector<const void *> { coordinator, video }));
	EXPECT_EQ(state().coordinator_proxy, nullptr);
	EXPECT_EQ(state().video_proxy, nullptr);
	EXPECT_EQ(state().coordinator_view, -1);

	host().unload();
	EXPECT_EQ(module_unrefs().size(), 2u) << "a second unload released something";
	EXPECT_EQ(state().coordinator_view, -1);
	EXPECT_TRUE(syslog_messages().empty());
}

// The view area is reset only with a proxy to release.
TEST_F(Unload, KeepsTheViewAreaWithoutACoordinatorProxy)
{
	EXPECT_EQ(view_area_width(1), 640.0);
	gio::fail_next_creations(gio::Failure::Error);
	move(5, 0, CONT, 0, CONT, 0, CONT, 1.0);
	ASSERT_EQ(state().coordinator_proxy, nullptr);
	const void *video = state().video_proxy;
	clear_unref_calls();

	host().unload();
	EXPECT_EQ(module_unrefs(), std::vector<const void *> { video });
	EXPECT_EQ(state().coordinator_view, 5);
	EXPECT_EQ(state().video_proxy, nullptr);
}

} // namespace
} // namespace vantrel::test
