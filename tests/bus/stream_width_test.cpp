// stream_width_test.cpp - getViewAreaWidth and the zoom limit without upscaling, over the bus
#include <cmath>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "standins.h"

namespace vantrel::test {
namespace {

using services::Reply;
using services::StreamerVideoService;
using services::VideoCall;

// These are std::string rather than character pointers so that the tests can append \" failed\" to
// them.
const std::string MADE = std::string("made ") + VIDEO_PATH;
const std::string RELEASED = std::string("released ") + VIDEO_PATH;

class StreamWidth : public BusModuleTest
{ };

TEST_F(StreamWidth, OneProxyServesEveryViewArea)
{
	// Unlike the coordinator proxies, the video proxy has a path without a view area. The view
	// area travels in the options of each request, so going from 1 to 3 needs no new proxy.
	EXPECT_EQ(view_area_width(1), 640.0);
	EXPECT_EQ(view_area_width(3), 640.0);

	const std::vector<VideoCall> calls = streamer_.calls();
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].stream_path, STREAM_PATH);
	EXPECT_EQ(calls[0].options, "camera=1");
	EXPECT_EQ(calls[1].stream_path, STREAM_PATH);
	EXPECT_EQ(calls[1].options, "camera=3");
	EXPECT_EQ(calls[0].sender, calls[1].sender);

	// Made once and never released: held for the next query.
	EXPECT_EQ(gio::timeline(), std::vector<std::string> { MADE });
	EXPECT_TRUE(syslog_messages().empty());
	EXPECT_EQ(printed(), "");
}

// The options carry the number as "%d", whatever it is.
TEST_F(StreamWidth, OptionsNameTheViewArea)
{
	// Negative numbers work here, unlike in a move, because the number goes into the options text
	// and not into an object path.
	const int32_t views[] = { 0, 2, -1, 2147483647, -2147483647 - 1 };
	for (int32_t view : views)
		view_area_width(view);
	const std::vector<VideoCall> calls = streamer_.calls();
	// Equal sizes are asserted first, since the loop uses one index for both the calls and the
	// views.
	ASSERT_EQ(calls.size(), std::size(views));
	for (size_t i = 0; i < calls.size(); ++i)
		EXPECT_EQ(calls[i].options, "camera=" + std::to_string(views[i]));
}

// The logged texts and the printed text are separate because a 0x0 reply is reported only by
// printing, while failed requests and wrong reply types go to syslog.
struct ReplyCase {
	const char *what;
	Reply reply;
	double width;
	std::vector<std::string> logged;
	std::string printed;
	bool proxy_kept;
};

TEST_F(StreamWidth, EachReplyAndWhatFollows)
{
	// Only a reply of 0 for both width and height counts as a bad resolution: (0,5) returns 0.0
	// and (5,0) returns 5.0. A result of -1.0 does not imply that the proxy went, since 0x0 keeps
	// it, while an error or a reply of another type drops it.
	const ReplyCase cases[] = {
		{ "640x360", StreamerVideoService::size(640, 360), 640.0, {}, "", true },
		{ "width 0, height 5", StreamerVideoService::size(0, 5), 0.0, {}, "", true },
		{ "width 5, height 0", StreamerVideoService::size(5, 0), 5.0, {}, "", true },
		{ "0x0",
		  StreamerVideoService::size(0, 0),
		  -1.0,
		  {},
		  "<!-- Bad resolution : GetWidthHeight returned (0,0) -->",
		  true },
		{ "D-Bus error",
		  Reply::error("com.vorlin.Streamer.Error.NoStream", "no stream for camera=1"),
		  -1.0,
		  { "Request error: GDBus.Error:com.vorlin.Streamer.Error.NoStream: no stream for "
		    "camera=1\n" },
		  "",
		  false },
		{ "reply (u)",
		  Reply::raw(g_variant_new("(u)", 640u)),
		  -1.0,
		  { "Unexpected GetWidthHeight reply type (u)\n" },
		  "",
		  false },
		{ "reply (iii)",
		  Reply::raw(g_variant_new("(iii)", 640, 360, 1)),
		  -1.0,
		  { "Unexpected GetWidthHeight reply type (iii)\n" },
		  "",
		  false },
		{ "empty reply",
		  Reply::raw(nullptr),
		  -1.0,
		  { "Unexpected GetWidthHeight reply type ()\n" },
		  "",
		  false },
	};
	for (const ReplyCase &c : cases) {
		SCOPED_TRACE(c.what);
		// Unloading comes before the trace is cleared, so the release of the proxy left by the
		// case before stays out of this case's timeline.
		host().unload();
		gio::clear();
		clear_logs();

		streamer_.set_reply(c.reply);
		EXPECT_EQ(view_area_width(1), c.width);
		EXPECT_EQ(syslog_texts(), c.logged);
		EXPECT_EQ(printed(), c.printed);
		EXPECT_EQ(glib_warnings(), std::vector<std::string> {});
		using Timeline = std::vector<std::string>;
		EXPECT_EQ(gio::timeline(),
			  (c.proxy_kept ? Timeline { MADE } : Timeline { MADE, RELEASED }));

		// The next query reuses the proxy, or makes a new one.
		streamer_.set_reply(StreamerVideoService::size(320, 180));
		EXPECT_EQ(view_area_width(1), 320.0);
		EXPECT_EQ(gio::timeline(),
			  (c.proxy_kept ? Timeline { MADE } : Timeline { MADE, RELEASED, MADE }));
	}
}

TEST_F(StreamWidth, FailedCreationIsTriedAgain)
{
	const struct {
		gio::Failure failure;
		const char *logged;
	} cases[] = {
		{ gio::Failure::Error, "Could not connect to video proxy: injected failure\n" },
		{ gio::Failure::NullWithoutError,
		  "g_dbus_proxy_new_for_bus_sync returned NULL with error = NULL\n" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.logged);
		// The failure only applies to a creation, so a proxy still held from the case before would
		// let the query succeed and leave the failure pending.
		host().unload();
		gio::clear();
		clear_logs();

		gio::fail_next_creations(c.failure);
		EXPECT_EQ(view_area_width(1), -1.0);
		EXPECT_EQ(syslog_texts(), std::vector<std::string> { c.logged });
		EXPECT_EQ(gio::timeline(), std::vector<std::string> { MADE + " failed" });
		// Without a proxy there is nothing to send the request through, so the service never hears
		// of this query.
		EXPECT_EQ(streamer_.call_count(), 0u);

		// Only one failure was requested, so this creation reaches GLib. The module keeps no
		// memory of the failed attempt that would stop it from trying again.
		EXPECT_EQ(view_area_width(1), 640.0);
		EXPECT_EQ(gio::timeline(), (std::vector<std::string> { MADE + " failed", MADE }));
		// Removes the successful query, so that the next case can again expect a count of 0.
		streamer_.clear_calls();
	}
}

// The service left the bus: the request fails, the proxy goes, and once the
// service is back the next query works.
TEST_F(StreamWidth, ServiceDisappearsAndComesBack)
{
	// Makes the proxy while the service is up, so the failure below comes from the request and not
	// from the creation.
	EXPECT_EQ(view_area_width(1), 640.0);
	thread_.stop_service(streamer_);
	clear_logs();

	EXPECT_EQ(view_area_width(1), -1.0);
	ASSERT_EQ(syslog_messages().size(), 1u);
	// rfind from position 0 tests for a prefix. Only the prefix is fixed by the test, as the rest
	// is the error text for the missing service.
	EXPECT_EQ(syslog_messages()[0].text.rfind("Request error: ", 0), 0u)
		<< syslog_messages()[0].text;
	EXPECT_EQ(gio::timeline(), (std::vector<std::string> { MADE, RELEASED }));

	std::string error;
	ASSERT_TRUE(thread_.start_service(streamer_, private_bus().address(), &error)) << error;
	EXPECT_EQ(view_area_width(1), 640.0);
	EXPECT_EQ(gio::timeline(), (std::vector<std::string> { MADE, RELEASED, MADE }));
	EXPECT_EQ(glib_warnings(), std::vector<std::string> {});
}

class MaxZoomWithoutUpscaling : public BusModuleTest
{ };

// A negative max_resolution_calls means that the count is not checked for that case.
struct ZoomCase {
	const char *what;
	Reply reply;
	double factor;
	int max_resolution_calls;
};

TEST_F(MaxZoomWithoutUpscaling, FromTheStreamWidth)
{
	// The factor is the maximum width over the stream width, rounded in Q16.16: 1920 / 700 * 65536
	// = 179755.9 becomes 179756, which is 2.74285888671875. A width of 0 or less gives -1.0 before
	// the maximum is asked for. For 65536 the product with 65536 is 2^32, whose low 32 bits are 0.
	const ZoomCase cases[] = {
		{ "640 of 1920", StreamerVideoService::size(640, 360), 3.0, 1 },
		{ "700 of 1920", StreamerVideoService::size(700, 394), 2.74285888671875, 1 },
		{ "1920 of 1920", StreamerVideoService::size(1920, 1080), 1.0, 1 },
		{ "stream width 0", StreamerVideoService::size(0, 5), -1.0, 0 },
		{ "stream 0x0", StreamerVideoService::size(0, 0), -1.0, 0 },
		{ "negative width", StreamerVideoService::size(-640, 360), -1.0, 0 },
		{ "failed request", Reply::error("com.vorlin.Streamer.Error.NoStream", "none"),
		  -1.0, 0 },
		{ "wrong reply type", Reply::raw(g_variant_new("(u)", 640u)), -1.0, 0 },
		// 65536 is 0 in Q16.16: a zero divisor, handled as no limit.
		{ "stream width 65536", StreamerVideoService::size(65536, 1), -1.0, -1 },
		{ "stream width 131072", StreamerVideoService::size(131072, 1), -1.0, -1 },
	};
	for (const ZoomCase &c : cases) {
		SCOPED_TRACE(c.what);
		standin::clear_calls();
		streamer_.set_reply(c.reply);
		// Exact comparison works because a Q16.16 value converts to double without loss.
		EXPECT_EQ(max_zoom_without_upscaling(1), c.factor);
		if (c.max_resolution_calls >= 0) {
			EXPECT_EQ(standin::calls().get_max_resolution, c.max_resolution_calls);
		}
		EXPECT_EQ(glib_warnings(), std::vector<std::string> {});
	}
}

} // namespace
} // namespace vantrel::test
