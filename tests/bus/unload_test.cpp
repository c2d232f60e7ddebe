// unload_test.cpp - unload releases the coordinator proxy, then the video proxy
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus_fixture.h"

namespace vantrel::test {
namespace {

class Unload : public BusModuleTest
{
protected:
	// The proxy the module made last for this object path.
	static const void *proxy_made(const std::string &path)
	{
		const void *proxy = nullptr;
		for (const gio::Creation &creation : gio::creations())
			if (creation.object_path == path)
				proxy = creation.proxy;
		return proxy;
	}
};

TEST_F(Unload, ReleasesCoordinatorThenVideo)
{
	EXPECT_EQ(view_area_width(1), 640.0);
	move(3, 0, CONT, 0, CONT, 0, CONT, 1.0);
	const void *video = proxy_made(VIDEO_PATH);
	const void *coordinator = proxy_made(coordinator_path(3));
	ASSERT_NE(video, nullptr);
	ASSERT_NE(coordinator, nullptr);
	const cli_options_t options = param_options();
	clear_unref_calls();

	host().unload();
	EXPECT_EQ(module_unrefs(), (std::vector<const void *> { coordinator, video }));
	EXPECT_EQ(coordinator_view(), -1);
	const cli_options_t after = param_options();
	EXPECT_EQ(std::memcmp(&after, &options, sizeof(options)), 0)
		<< "unload touched the parameter options";

	// Both were released: a second unload has nothing left.
	host().unload();
	EXPECT_EQ(module_unrefs().size(), 2u) << "a second unload released something";
	EXPECT_EQ(coordinator_view(), -1);
	EXPECT_TRUE(syslog_messages().empty());

	// And the next calls make new proxies.
	gio::clear();
	EXPECT_EQ(view_area_width(1), 640.0);
	move(3, 0, CONT, 0, CONT, 0, CONT, 1.0);
	EXPECT_EQ(gio::timeline(),
		  (std::vector<std::string> { std::string("made ") + VIDEO_PATH,
					      "made " + coordinator_path(3) }));
}

// The view area is reset only with a coordinator proxy to release.
TEST_F(Unload, KeepsTheViewAreaWithoutACoordinatorProxy)
{
	const struct {
		const char *what;
		bool video_held;
	} cases[] = {
		{ "video proxy held", true },
		{ "no proxy held", false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		host().unload();
		gio::clear();
		if (c.video_held) {
			EXPECT_EQ(view_area_width(1), 640.0);
		}
		gio::fail_next_creations(gio::Failure::Error);
		move(5, 0, CONT, 0, CONT, 0, CONT, 1.0);
		std::vector<std::string> timeline;
		if (c.video_held)
			timeline.push_back(std::string("made ") + VIDEO_PATH);
		timeline.push_back("made " + coordinator_path(5) + " failed");
		EXPECT_EQ(gio::timeline(), timeline);
		const void *video = proxy_made(VIDEO_PATH);
		clear_unref_calls();

		host().unload();
		EXPECT_EQ(module_unrefs(),
			  c.video_held ? std::vector<const void *> { video }
				       : std::vector<const void *> {});
		EXPECT_EQ(coordinator_view(), 5);
	}
}

} // namespace
} // namespace vantrel::test
