// move_test.cpp - the move command: the Move request, its values and the coordinator proxy
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "standins.h"

namespace vantrel::test {
namespace {

using services::MoveCall;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Fields 1 to 29 of a Move request, as the coordinator must receive them.
std::array<int32_t, 29> request(int32_t pan, int32_t pan_type, int32_t tilt, int32_t tilt_type,
				int32_t zoom, int32_t zoom_type, int32_t speed)
{
	// Zero-initialised, so the fields not set below are expected as 0. The indexes are written as
	// field number minus 1 to keep the request's own numbering, which starts at 1.
	std::array<int32_t, 29> fields {};
	fields[1 - 1] = 0;
	fields[2 - 1] = 0;
	fields[3 - 1] = pan;
	fields[4 - 1] = 1;
	fields[5 - 1] = pan_type;
	fields[6 - 1] = 0;
	fields[7 - 1] = tilt;
	fields[8 - 1] = 1;
	fields[9 - 1] = tilt_type;
	fields[10 - 1] = 0;
	fields[11 - 1] = zoom;
	fields[12 - 1] = 1;
	fields[13 - 1] = zoom_type;
	// 14 to 25 stay 0
	fields[26 - 1] = speed;
	// 27 to 29 stay 0
	return fields;
}

std::string made(int32_t view)
{
	return "made " + coordinator_path(view);
}

std::string released(int32_t view)
{
	return "released " + coordinator_path(view);
}

using Timeline = std::vector<std::string>;

class Move : public BusModuleTest
{ };

TEST_F(Move, SendsEveryFieldOfTheRequest)
{
	// Pan, tilt and continuous zoom go out in Q16.16: 0.25 * 65536 = 16384, and 0.1 * 65536 =
	// 6553.6 rounds to 6554. Speed is converted the same way and then multiplied by 100: 0.5 gives
	// 32768, sent as 3276800.
	move(1, 0.25, CONT, -0.5, CONT, 0.1, CONT, 0.5);
	// Continuous zoom is a plain conversion: the resolution library stays out.
	EXPECT_EQ(standin::calls().get_minimum_resolution_aspect, 0);
	EXPECT_EQ(standin::calls().get_max_resolution, 0);

	// An absolute zoom asks for the zoom limit, every time.
	move(1, 0.25, ABS, -0.5, ABS, 3.0, ABS, 1.0);
	EXPECT_EQ(standin::calls().get_minimum_resolution_aspect, 1);
	EXPECT_EQ(standin::calls().get_max_resolution, 1);
	move(1, 0.25, ABS, -0.5, ABS, 3.0, ABS, 1.0);
	EXPECT_EQ(standin::calls().get_minimum_resolution_aspect, 2);
	EXPECT_EQ(standin::calls().get_max_resolution, 2);

	// The calls are taken once, after all three moves, so their order here is the order of the
	// moves. The size is asserted because the checks below index into them.
	const std::vector<MoveCall> calls = coordinator_.calls();
	ASSERT_EQ(calls.size(), 3u);
	for (const MoveCall &call : calls) {
		EXPECT_EQ(call.object_path, "/com/vorlin/PTZ/Coordinator/1");
		EXPECT_EQ(call.view, 1);
		EXPECT_EQ(call.client, "Vantrel");
	}
	EXPECT_EQ(calls[0].values, request(16384, 3, -32768, 3, 6554, 3, 3276800));
	// The absolute zoom of 3.0 is not sent as 3.0 in Q16.16. With a limit of 6, (1 - 1/3) / (1 -
	// 1/6) = 0.8, and 0.8 * 65536 rounds to 52429.
	EXPECT_EQ(calls[1].values, request(16384, 1, -32768, 1, 52429, 1, 6553600));
	EXPECT_EQ(calls[2].values, calls[1].values);
	// The same sender means that both moves came over the same bus connection.
	EXPECT_EQ(calls[0].sender, calls[1].sender);

	EXPECT_EQ(gio::timeline(), Timeline { made(1) }) << "the later moves reuse the proxy";
	EXPECT_TRUE(syslog_messages().empty());
	EXPECT_EQ(glib_warnings(), std::vector<std::string> {});
}

// The case holds all 29 fields rather than just the one under test, so a value that spills into
// another field fails too.
struct ValueCase {
	const char *what;
	double pan;
	int32_t pan_type;
	double tilt;
	int32_t tilt_type;
	double zoom;
	int32_t zoom_type;
	double speed;
	std::array<int32_t, 29> sent;
};

TEST_F(Move, ConvertsEachValue)
{
	// The absolute zooms fit (1 - 1/z) / (1 - 1/6): 1.0 gives 0, and 12.0 gives 1.1, which is
	// 72090, so a zoom beyond the limit is not clamped. Speed is rounded before the factor of 100:
	// 0.001 * 65536 = 65.5 becomes 66 and is sent as 6600. For 327.69 the product 21475492 * 100 =
	// 2147549200 exceeds the int32_t range and wraps by 2^32 to -2147418096.
	const ValueCase cases[] = {
		{ "ABS zoom 1.0", 0, ABS, 0, ABS, 1.0, ABS, 1.0,
		  request(0, 1, 0, 1, 0, 1, 6553600) },
		{ "ABS zoom 6.0, the limit", 0, ABS, 0, ABS, 6.0, ABS, 1.0,
		  request(0, 1, 0, 1, 65535, 1, 6553600) },
		{ "ABS zoom 12.0, beyond the limit", 0, ABS, 0, ABS, 12.0, ABS, 1.0,
		  request(0, 1, 0, 1, 72090, 1, 6553600) },
		{ "CONT zoom 0.5", 0, CONT, 0, CONT, 0.5, CONT, 1.0,
		  request(0, 3, 0, 3, 32768, 3, 6553600) },
		{ "CONT zoom -0.5", 0, CONT, 0, CONT, -0.5, CONT, 1.0,
		  request(0, 3, 0, 3, -32768, 3, 6553600) },
		{ "types pass through each on its own", 0.25, ABS, -0.5, CONT, 0.1, CONT, 1.0,
		  request(16384, 1, -32768, 3, 6554, 3, 6553600) },
		{ "speed 0.001", 0, CONT, 0, CONT, 0, CONT, 0.001,
		  request(0, 3, 0, 3, 0, 3, 6600) },
		{ "speed 0.00001", 0, CONT, 0, CONT, 0, CONT, 0.00001,
		  request(0, 3, 0, 3, 0, 3, 100) },
		{ "speed -0.5", 0, CONT, 0, CONT, 0, CONT, -0.5,
		  request(0, 3, 0, 3, 0, 3, -3276800) },
		{ "speed 327.68", 0, CONT, 0, CONT, 0, CONT, 327.68,
		  request(0, 3, 0, 3, 0, 3, 2147483600) },
		{ "speed 327.69 wraps", 0, CONT, 0, CONT, 0, CONT, 327.69,
		  request(0, 3, 0, 3, 0, 3, -2147418096) },
		// Infinities are numbers: they saturate in Q16.16, then the
		// percent product keeps its low 32 bits.
		{ "pan +inf", INF, CONT, 0, CONT, 0, CONT, 1.0,
		  request(2147483647, 3, 0, 3, 0, 3, 6553600) },
		{ "tilt -inf", 0, CONT, -INF, CONT, 0, CONT, 1.0,
		  request(0, 3, -2147483647 - 1, 3, 0, 3, 6553600) },
		{ "CONT zoom +inf", 0, CONT, 0, CONT, INF, CONT, 1.0,
		  request(0, 3, 0, 3, 2147483647, 3, 6553600) },
		{ "ABS zoom +inf", 0, ABS, 0, ABS, INF, ABS, 1.0,
		  request(0, 1, 0, 1, 78641, 1, 6553600) },
		{ "speed +inf", 0, CONT, 0, CONT, 0, CONT, INF, request(0, 3, 0, 3, 0, 3, -100) },
		{ "speed -inf", 0, CONT, 0, CONT, 0, CONT, -INF, request(0, 3, 0, 3, 0, 3, 0) },
	};
	for (const ValueCase &c : cases) {
		SCOPED_TRACE(c.what);
		// Cleared for each case, so that the single call asserted below is the one this case made.
		coordinator_.clear_calls();
		move(1, c.pan, c.pan_type, c.tilt, c.tilt_type, c.zoom, c.zoom_type, c.speed);
		const std::vector<MoveCall> calls = coordinator_.calls();
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].values, c.sent);
	}
	EXPECT_TRUE(syslog_messages().empty());
	// All cases use view area 1 and none of them fails, so one creation has to serve the whole
	// table.
	EXPECT_EQ(gio::timeline(), Timeline { made(1) });
}

// The two widths set the zoom limit for the case, and zoom is the absolute zoom requested under
// it.
struct SpacedZoomFailure {
	const char *what;
	int32_t max_width;
	int32_t min_width;
	double zoom;
};

// Every way get_spaced_zoom fails: logged, proxy dropped, nothing sent.
TEST_F(Move, FailedSpacedZoomDropsTheProxy)
{
	// The last three cases fail through Q16.16 or the ratio of the widths. 1e-6 * 65536 = 0.07
	// rounds to 0. A width of 65536 becomes 65536 * 65536 = 2^32, whose low 32 bits are 0, and
	// 196608 is three times that. Equal widths give a limit of 1, which leaves no zoom range to
	// divide by.
	const SpacedZoomFailure cases[] = {
		{ "zoom factor 0.5", 1920, 320, 0.5 },
		{ "zoom factor 0", 1920, 320, 0.0 },
		{ "zoom factor rounding to 0 in Q16.16", 1920, 320, 1e-6 },
		{ "zoom factor -inf", 1920, 320, -INF },
		{ "no minimum width", 1920, 0, 2.0 },
		{ "minimum width equal to the maximum", 1920, 1920, 2.0 },
		{ "minimum width 65536, 0 in Q16.16", 1920, 65536, 2.0 },
		{ "minimum width 196608, 0 in Q16.16", 1920, 196608, 2.0 },
	};
	for (const SpacedZoomFailure &c : cases) {
		SCOPED_TRACE(c.what);
		standin::set_max_resolution(1, c.max_width, 1080);
		standin::set_minimum_width(1, c.min_width);
		// The case before dropped its proxy, so each timeline starts with a new creation even
		// though the view area stays the same.
		gio::clear();
		clear_logs();

		// Pan, tilt and speed are valid, which leaves the absolute zoom as the only reason to
		// fail.
		move(1, 0.25, CONT, 0.25, CONT, c.zoom, ABS, 1.0);
		EXPECT_EQ(syslog_texts(),
			  std::vector<std::string> { "get_spaced_zoom failed for view area 1" });
		EXPECT_EQ(coordinator_.call_count(), 0u);
		// The proxy is made before the zoom is converted, so a bad zoom still costs a creation and
		// a release.
		EXPECT_EQ(gio::timeline(), (Timeline { made(1), released(1) }));
		// The view area number outlives the proxy. A matching number is therefore no proof that a
		// proxy is held, and the module has to check both.
		EXPECT_EQ(coordinator_view(), 1);
	}
	EXPECT_EQ(glib_warnings(), std::vector<std::string> {});
}

TEST_F(Move, OneProxyAtATime)
{
	// The first move makes the proxy and the second finds the same view area with its proxy still
	// held, so only one creation shows.
	move(1, 0, CONT, 0, CONT, 0, CONT, 1.0);
	move(1, 0, CONT, 0, CONT, 0, CONT, 1.0);
	EXPECT_EQ(gio::timeline(), Timeline { made(1) });

	// Another view area: the old proxy goes before the new one is made.
	move(2, 0, CONT, 0, CONT, 0, CONT, 1.0);
	EXPECT_EQ(gio::timeline(), (Timeline { made(1), released(1), made(2) }));

	// A failed Move drops the proxy without a message; the next makes it again.
	coordinator_.fail_next(1, "com.vorlin.PTZ.Error.Busy", "busy");
	move(2, 0, CONT, 0, CONT, 0, CONT, 1.0);
	EXPECT_EQ(gio::timeline(), (Timeline { made(1), released(1), made(2), released(2) }));
	move(2, 0, CONT, 0, CONT, 0, CONT, 1.0);
	EXPECT_EQ(gio::timeline(),
		  (Timeline { made(1), released(1), made(2), released(2), made(2) }));

	std::vector<int32_t> views;
	for (const MoveCall &call : coordinator_.calls())
		views.push_back(call.view);
	// The move that was answered with an error is in the list as well: the request reached the
	// service, and only the reply failed.
	EXPECT_EQ(views, (std::vector<int32_t> { 1, 1, 2, 2, 2 }));
	EXPECT_TRUE(syslog_messages().empty());
}

TEST_F(Move, ServiceDisappearsAndComesBack)
{
	move(1, 0, CONT, 0, CONT, 0, CONT, 1.0);
	thread_.stop_service(coordinator_);
	// Drops the move made before the service stopped, so the one call expected at the end can only
	// come from after its return.
	coordinator_.clear_calls();

	move(1, 0, CONT, 0, CONT, 0, CONT, 1.0); // fails: nobody owns the name
	EXPECT_EQ(gio::timeline(), (Timeline { made(1), released(1) }));

	std::string error;
	ASSERT_TRUE(thread_.start_service(coordinator_, private_bus().address(), &error)) << error;
	// Pan is 0.25 here and 0 in the moves before, so field 3 identifies this request: 0.25 * 65536
	// = 16384.
	move(1, 0.25, CONT, 0, CONT, 0, CONT, 1.0);
	EXPECT_EQ(gio::timeline(), (Timeline { made(1), released(1), made(1) }));
	const std::vector<MoveCall> calls = coordinator_.calls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].field(3), 16384);
	EXPECT_TRUE(syslog_messages().empty());
}

TEST_F(Move, FailedCreationKeepsTheNewViewArea)
{
	const struct {
		gio::Failure failure;
		const char *logged;
	} cases[] = {
		{ gio::Failure::Error,
		  "Could not open connection to D-Bus /com/vorlin/PTZ/Coordinator/2" },
		{ gio::Failure::NullWithoutError,
		  "g_dbus_proxy_new_for_bus_sync returned NULL with error = NULL\n" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.logged);
		// Starts each case without a proxy. The move to view area 1 then makes one for the failing
		// move to release, and clearing the trace afterwards leaves that release as the first
		// entry.
		host().unload();
		move(1, 0, CONT, 0, CONT, 0, CONT, 1.0);
		gio::clear();
		clear_logs();
		coordinator_.clear_calls();

		gio::fail_next_creations(c.failure);
		move(2, 0, CONT, 0, CONT, 0, CONT, 1.0);
		EXPECT_EQ(syslog_texts(), std::vector<std::string> { c.logged });
		// The old proxy is released before the new one is attempted, so a failed creation leaves
		// the module with none rather than with the old one.
		EXPECT_EQ(gio::timeline(), (Timeline { released(1), made(2) + " failed" }));
		// The number already names the new view area although no proxy exists for it.
		EXPECT_EQ(coordinator_view(), 2);
		EXPECT_EQ(coordinator_.call_count(), 0u);

		// Same view area, no proxy: made again.
		move(2, 0, CONT, 0, CONT, 0, CONT, 1.0);
		EXPECT_EQ(gio::timeline(),
			  (Timeline { released(1), made(2) + " failed", made(2) }));
		EXPECT_EQ(coordinator_.call_count(), 1u);
	}
}

TEST_F(Move, NullEnvironmentOrArgumentsOnlyWarn)
{
	// Leaves a proxy held for view area 1, which the end of the test uses to show that the refused
	// calls did not disturb it.
	move(1, 0, CONT, 0, CONT, 0, CONT, 1.0);
	gio::clear();
	coordinator_.clear_calls();

	// A complete, valid argument list, so the null environment is the only thing wrong in the
	// first case.
	const std::vector<Arg> args
		= { int_arg(1),     double_arg(0), enum_arg(CONT), double_arg(0),
		    enum_arg(CONT), double_arg(0), enum_arg(CONT), double_arg(1.0) };

	const struct {
		const char *what;
		lua_env_t env;
		const std::vector<Arg> *args; // null: a null argument list
	} cases[] = {
		{ "null environment", 0, &args },
		{ "null argument list", host().env(), nullptr },
		{ "both null", 0, nullptr },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		clear_logs();
		host().clear_host_calls();
		EXPECT_EQ(host().call_raw("move", c.env, c.args).kind, Result::Kind::None);

		// All GLib messages are taken here, with level and domain, because the text alone would
		// not show that it is a critical logged without a domain.
		const std::vector<GLibMessage> warnings = glib_messages();
		ASSERT_EQ(warnings.size(), 1u);
		EXPECT_EQ(warnings[0].level, G_LOG_LEVEL_CRITICAL);
		EXPECT_EQ(warnings[0].domain, "");
		EXPECT_EQ(warnings[0].text,
			  "orbVantrel_glue_move: assertion '(lua_env > 0) && (handles != NULL)' "
			  "failed");
		// The check comes before the first argument read, so the host sees no call at all.
		EXPECT_TRUE(host().host_calls().empty());
		EXPECT_TRUE(syslog_messages().empty());
	}
	EXPECT_EQ(coordinator_.call_count(), 0u);
	EXPECT_TRUE(gio::timeline().empty());
	// The critical expected from the last case is still in the log and would otherwise mix with
	// what the next move logs.
	clear_logs();

	// The proxy of view area 1 is still held: the next move uses it.
	move(1, 0, CONT, 0, CONT, 0, CONT, 1.0);
	EXPECT_EQ(coordinator_.call_count(), 1u);
	EXPECT_TRUE(gio::timeline().empty());
}

TEST_F(Move, ReadsAllEightArgumentsFirst)
{
	// The view area comes first, then a value and its type for each of pan, tilt and zoom, and the
	// speed last. A change in the order in which the module reads its arguments fails here.
	const std::vector<std::string> reads = { "get_handle_int",  "get_handle_double",
						 "get_handle_data", "get_handle_double",
						 "get_handle_data", "get_handle_double",
						 "get_handle_data", "get_handle_double" };
	move(1, 0.25, ABS, -0.5, ABS, 3.0, ABS, 1.0);
	EXPECT_EQ(host().host_calls(), reads);
	const std::vector<gio::Creation> made = gio::creations();
	ASSERT_EQ(made.size(), 1u);
	// The trace noted the number of host calls at the moment of creation. Eight means that all the
	// reads were done by then.
	EXPECT_EQ(made[0].host_calls_before, reads.size()) << "the proxy came before a read";
	EXPECT_EQ(standin::calls().get_minimum_resolution_aspect, 1);

	// Even a move that is refused reads everything first.
	host().clear_host_calls();
	move(1, NaN, ABS, -0.5, ABS, 3.0, ABS, 1.0);
	EXPECT_EQ(host().host_calls(), reads);
}

TEST_F(Move, NotANumberChangesNothing)
{
	// One case for each value on its own, so a check that leaves out one of the four fails under
	// that value's name.
	const struct {
		const char *what;
		double pan, tilt, zoom, speed;
	} cases[] = {
		{ "pan", NaN, 0, 1.0, 1.0 },        { "tilt", 0, NaN, 1.0, 1.0 },
		{ "zoom", 0, 0, NaN, 1.0 },         { "speed", 0, 0, 1.0, NaN },
		{ "all four", NaN, NaN, NaN, NaN },
	};
	// Gives the module a view area and a proxy to keep. The refused moves below name view area 2,
	// so switching to it would show as a release.
	move(1, 0, CONT, 0, CONT, 0, CONT, 1.0);
	gio::clear();
	coordinator_.clear_calls();

	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		clear_logs();
		standin::clear_calls();
		// Another view area, so that anything but ignoring it would show.
		move(2, c.pan, ABS, c.tilt, ABS, c.zoom, ABS, c.speed);
		EXPECT_EQ(syslog_texts(),
			  std::vector<std::string> { "Ignoring move with a value that is not a "
						     "number for view area 2" });
		// The zoom type is ABS, so converting the zoom would have called the resolution library.
		// Zero calls show that the values are checked before any conversion.
		EXPECT_EQ(standin::calls().get_minimum_resolution_aspect, 0);
	}
	EXPECT_EQ(coordinator_.call_count(), 0u);
	EXPECT_TRUE(gio::timeline().empty());
	EXPECT_EQ(glib_warnings(), std::vector<std::string> {});

	// Still on view area 1 with its proxy: the next move there uses it.
	move(1, 0, CONT, 0, CONT, 0, CONT, 1.0);
	EXPECT_EQ(coordinator_.call_count(), 1u);
	EXPECT_TRUE(gio::timeline().empty());
}

// No object path can end in a negative number: a connection that cannot be made.
TEST_F(Move, NegativeViewAreaSendsNothing)
{
	move(1, 0, CONT, 0, CONT, 0, CONT, 1.0);
	gio::clear();
	coordinator_.clear_calls();

	// The smallest int32_t is written as -2147483647 - 1 because 2147483648, the number a plain
	// minus would apply to, does not fit the type.
	const struct {
		int32_t view;
		const char *logged;
	} cases[] = {
		{ -1, "Could not open connection to D-Bus /com/vorlin/PTZ/Coordinator/-1" },
		{ -2147483647 - 1,
		  "Could not open connection to D-Bus /com/vorlin/PTZ/Coordinator/-2147483648" },
	};
	// Only the first case finds a proxy to release. The second starts with none, so the timeline
	// for both holds a single release.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.view);
		clear_logs();
		move(c.view, 0, CONT, 0, CONT, 0, CONT, 1.0);
		EXPECT_EQ(syslog_texts(), std::vector<std::string> { c.logged });
		// The number is stored even when no path can be made from it, as after any other failed
		// creation.
		EXPECT_EQ(coordinator_view(), c.view);
		EXPECT_EQ(glib_warnings(), std::vector<std::string> {});
	}
	// The proxy of view area 1 went; no creation reached GLib.
	EXPECT_EQ(gio::timeline(), Timeline { released(1) });
	EXPECT_EQ(coordinator_.call_count(), 0u);
}

TEST_F(Move, LargeViewAreaNumbers)
{
	// The largest number and zero both end in plain digits, which a D-Bus object path allows, so
	// both moves arrive. Zero is a view area like the others here, not a sign for none.
	move(2147483647, 0, CONT, 0, CONT, 0, CONT, 1.0);
	move(0, 0, CONT, 0, CONT, 0, CONT, 1.0);
	std::vector<std::string> paths;
	for (const MoveCall &call : coordinator_.calls())
		paths.push_back(call.object_path);
	EXPECT_EQ(paths,
		  (std::vector<std::string> { "/com/vorlin/PTZ/Coordinator/2147483647",
					      "/com/vorlin/PTZ/Coordinator/0" }));
}

} // namespace
} // namespace vantrel::test
