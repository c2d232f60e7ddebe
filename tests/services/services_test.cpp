// services_test.cpp - the private bus and the streamer and coordinator services, seen from a client
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "bus_client.h"
#include "bus_client_main.h"
#include "coordinator_service.h"
#include "private_bus.h"
#include "service_thread.h"
#include "streamer_service.h"

using namespace std::chrono_literals;
using vantrel::bus::PrivateBus;
using vantrel::services::CoordinatorService;
using vantrel::services::MoveCall;
using vantrel::services::Reply;
using vantrel::services::ServiceThread;
using vantrel::services::StreamerVideoService;
using vantrel::services::VideoCall;

namespace {

using vantrel::test::call;
using vantrel::test::CALL_TIMEOUT_MS;
using vantrel::test::Connection;
using vantrel::test::Outcome;
using vantrel::test::the_bus;

// ASSERT macros need a function returning void, so a failure is recorded with EXPECT and an empty
// Connection is returned for the caller to test.
Connection connect(const std::string &address)
{
	std::string error;
	GDBusConnection *connection = vantrel::test::connect_to_bus(address, &error);
	EXPECT_NE(connection, nullptr) << error;
	return Connection(connection);
}

Outcome get_width_height(GDBusConnection *connection, const char *options = "camera=1")
{
	return call(connection, StreamerVideoService::BUS_NAME, StreamerVideoService::OBJECT_PATH,
		    StreamerVideoService::INTERFACE, "GetWidthHeight",
		    g_variant_new("(ss)", "/vorlin-cgi/mjpg/video.cgi", options));
}

// Field n holds first + n, so neighbouring fields always differ and a swapped or shifted one shows
// up. With first = 10, field 3 is 13.
GVariant *move_parameters(const char *client, int32_t first)
{
	GVariantBuilder builder;
	// The builder is opened with the exact signature, so the string and the 29 integers must be
	// added in that order and number. The finished value is a floating reference, meant for a
	// single call.
	g_variant_builder_init(&builder, G_VARIANT_TYPE(CoordinatorService::MOVE_SIGNATURE));
	g_variant_builder_add(&builder, "s", client);
	for (int32_t i = 1; i <= 29; ++i)
		g_variant_builder_add(&builder, "i", first + i);
	return g_variant_builder_end(&builder);
}

Outcome move(GDBusConnection *connection, const std::string &path, int32_t first = 0)
{
	return call(connection, CoordinatorService::BUS_NAME, path, CoordinatorService::INTERFACE,
		    "Move", move_parameters("client", first));
}

// An error gives "" while a reply without a body gives "()", so the two stay distinct in the
// comparisons below.
std::string type_of(const Outcome &outcome)
{
	return outcome.reply ? g_variant_get_type_string(outcome.reply.get()) : "";
}

} // namespace

TEST(PrivateBus, StartsRestartsAndStopsAtOneAddress)
{
	PrivateBus bus;
	std::string error;
	ASSERT_TRUE(bus.start(&error)) << error;
	const std::string address = bus.address();
	const std::string directory = bus.directory();
	EXPECT_EQ(address.rfind("unix:path=", 0), 0u) << address;
	EXPECT_GT(bus.pid(), 0);
	// This client stays connected through the restart, so the daemon is replaced while it still
	// has a peer.
	Connection before = connect(address);
	ASSERT_TRUE(before);

	const pid_t first_pid = bus.pid();
	ASSERT_TRUE(bus.restart(&error)) << error;
	EXPECT_EQ(bus.address(), address);
	// A new pid shows that the daemon was really replaced, not just found running at the same
	// address.
	EXPECT_NE(bus.pid(), first_pid);
	EXPECT_TRUE(connect(address));

	// Here restart() begins with no daemon running, unlike the first time, and must still come
	// back at the same address.
	bus.kill_daemon();
	EXPECT_EQ(bus.pid(), -1);
	ASSERT_TRUE(bus.restart(&error)) << error;
	EXPECT_EQ(bus.address(), address);
	EXPECT_TRUE(connect(address));

	bus.stop();
	EXPECT_EQ(bus.pid(), -1);
	// The directory name was copied before the stop, so its absence can be checked afterwards:
	// stat has to fail.
	struct stat info;
	EXPECT_NE(stat(directory.c_str(), &info), 0) << directory << " left behind";
}

TEST(PrivateBus, IsNotTheMachinesSystemBus)
{
	EXPECT_EQ(the_bus->address().find("/run/dbus"), std::string::npos);
	EXPECT_EQ(the_bus->address().find("/var/run/dbus"), std::string::npos);
}

// Both services share one thread, while the client calls from the test's own thread over its own
// connection. The bus outlives each test, so the well-known names have to be free again when a
// test ends.
class ServicesTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		std::string error;
		// The thread comes first because the services are started on it, and the client last so
		// that it finds both names owned.
		ASSERT_TRUE(thread_.start(&error)) << error;
		ASSERT_TRUE(thread_.start_service(streamer_, the_bus->address(), &error)) << error;
		ASSERT_TRUE(thread_.start_service(coordinator_, the_bus->address(), &error))
			<< error;
		client_ = connect(the_bus->address());
		ASSERT_TRUE(client_);
	}

	void TearDown() override
	{
		// The services are stopped while their thread still runs, and the thread goes last.
		// googletest calls TearDown after a failed SetUp too, so some of these may never have
		// started.
		client_.reset();
		thread_.stop_service(coordinator_);
		thread_.stop_service(streamer_);
		thread_.stop();
	}

	// Members are destroyed in reverse order, so the thread, declared first, outlives the services
	// that run on it.
	ServiceThread thread_;
	StreamerVideoService streamer_;
	CoordinatorService coordinator_;
	Connection client_;
};

TEST_F(ServicesTest, StreamerAnswersAndRecords)
{
	Outcome outcome = get_width_height(client_.get(), "camera=3");
	ASSERT_TRUE(outcome.reply) << outcome.error_message;
	gint32 width = 0, height = 0;
	g_variant_get(outcome.reply.get(), "(ii)", &width, &height);
	// No reply or handler was set, so this is the size the service answers with by itself.
	EXPECT_EQ(width, 640);
	EXPECT_EQ(height, 360);

	const std::vector<VideoCall> calls = streamer_.calls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].stream_path, "/vorlin-cgi/mjpg/video.cgi");
	EXPECT_EQ(calls[0].options, "camera=3");
	// The unique name is assigned by the bus, so it ties the recorded call to this very
	// connection.
	EXPECT_EQ(calls[0].sender, g_dbus_connection_get_unique_name(client_.get()));
}

TEST_F(ServicesTest, StreamerRepliesAsSet)
{
	struct Case {
		const char *what;
		Reply reply;
		const char *type; // "" for an error
		const char *error_name;
		const char *error_message;
	};
	// The raw bodies need not match the (ii) a size has. They must reach the client with the type
	// they were built with, and a null body arrives as the empty tuple.
	const Case cases[] = {
		{ "size", StreamerVideoService::size(1920, 1080), "(ii)", "", "" },
		{ "zeros", StreamerVideoService::size(0, 0), "(ii)", "", "" },
		{ "error", Reply::error("com.vorlin.Streamer.Error.NoStream", "no stream"), "",
		  "com.vorlin.Streamer.Error.NoStream", "no stream" },
		{ "one unsigned", Reply::raw(g_variant_new("(u)", 7u)), "(u)", "", "" },
		{ "three ints", Reply::raw(g_variant_new("(iii)", 1, 2, 3)), "(iii)", "", "" },
		{ "no body", Reply::raw(nullptr), "()", "", "" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		streamer_.set_reply(c.reply);
		Outcome outcome = get_width_height(client_.get());
		EXPECT_EQ(type_of(outcome), c.type);
		EXPECT_EQ(outcome.error_name, c.error_name);
		EXPECT_EQ(outcome.error_message, c.error_message);
	}
	// Calls answered with an error are recorded too, so the count equals the number of cases.
	EXPECT_EQ(streamer_.call_count(), std::size(cases));
}

TEST_F(ServicesTest, StreamerHandlerDecidesPerCall)
{
	streamer_.set_handler([](const VideoCall &call) {
		return call.options == "camera=2" ? StreamerVideoService::size(320, 180)
						  : Reply::error("com.vorlin.Error.Failed", "no");
	});
	Outcome two = get_width_height(client_.get(), "camera=2");
	ASSERT_TRUE(two.reply);
	gint32 width = 0, height = 0;
	g_variant_get(two.reply.get(), "(ii)", &width, &height);
	EXPECT_EQ(width, 320);
	// The same handler answers a second call differently, so the choice is made from the options
	// of each call.
	EXPECT_EQ(get_width_height(client_.get(), "camera=1").error_name,
		  "com.vorlin.Error.Failed");
}

TEST_F(ServicesTest, DelayedReplyArrivesLater)
{
	streamer_.set_reply(StreamerVideoService::size(8, 9).after(150ms));
	// The clock starts before the call is sent, so the measured time includes the whole delay.
	// Only a lower bound is checked, since a loaded machine can only add to it.
	const auto start = std::chrono::steady_clock::now();
	Outcome outcome = get_width_height(client_.get());
	EXPECT_TRUE(outcome.reply) << outcome.error_message;
	EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST_F(ServicesTest, CoordinatorRecordsEveryField)
{
	const int32_t views[] = { 0, 1, 7, 123456, 2147483647 };
	int32_t first = -1000;
	for (int32_t view : views) {
		SCOPED_TRACE(view);
		first += 100;
		coordinator_.clear_calls();
		Outcome outcome = move(client_.get(), CoordinatorService::object_path(view), first);
		ASSERT_TRUE(outcome.reply) << outcome.error_message;
		EXPECT_EQ(type_of(outcome), "()");

		const std::vector<MoveCall> calls = coordinator_.calls();
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].object_path, CoordinatorService::object_path(view));
		EXPECT_EQ(calls[0].view, view);
		EXPECT_EQ(calls[0].client, "client");
		for (size_t n = 1; n <= 29; ++n)
			EXPECT_EQ(calls[0].field(n), first + static_cast<int32_t>(n)) << n;
		const vantrel::services::MoveCommand &c = calls[0].command;
		EXPECT_EQ((std::vector<int32_t> { c.pan, c.pan_type, c.tilt, c.tilt_type, c.zoom,
						  c.zoom_type, c.speed }),
			  (std::vector<int32_t> { first + 3, first + 5, first + 7, first + 9,
						  first + 11, first + 13, first + 26 }));
		EXPECT_EQ(calls[0].sender, g_dbus_connection_get_unique_name(client_.get()));
	}
}

TEST_F(ServicesTest, CoordinatorRefusesWhatIsNotAMove)
{
	// GDBus checks the arguments against the interface before we see them.
	Outcome wrong = call(client_.get(), CoordinatorService::BUS_NAME,
			     CoordinatorService::object_path(1), CoordinatorService::INTERFACE,
			     "Move", g_variant_new("(si)", "client", 1));
	EXPECT_EQ(wrong.error_name, "org.freedesktop.DBus.Error.InvalidArgs");

	// A view area number as the module writes it ("%d"), or no object: not one
	// view area under two names.
	for (const char *node : { "x", "2147483648", "01", "00", "1a" }) {
		SCOPED_TRACE(node);
		Outcome not_a_view = move(client_.get(),
					  std::string(CoordinatorService::BASE_PATH) + "/" + node);
		EXPECT_FALSE(not_a_view.error_name.empty());
	}
	EXPECT_EQ(coordinator_.call_count(), 0u);
}

TEST_F(ServicesTest, CoordinatorWithASetOfViews)
{
	coordinator_.set_views({ 1, 2 });
	EXPECT_TRUE(move(client_.get(), CoordinatorService::object_path(2)).reply);
	Outcome unknown = move(client_.get(), CoordinatorService::object_path(3));
	EXPECT_EQ(unknown.error_name, CoordinatorService::UNKNOWN_VIEW_ERROR);
	EXPECT_EQ(unknown.error_message, "No view area 3");
	// Two calls: the accepted one for view 2 and the refused one for view 3, which is recorded
	// although it gets an error.
	EXPECT_EQ(coordinator_.call_count(), 2u);

	coordinator_.set_any_view();
	EXPECT_TRUE(move(client_.get(), CoordinatorService::object_path(3)).reply);
}

TEST_F(ServicesTest, CoordinatorFailsOnDemand)
{
	const std::string path = CoordinatorService::object_path(1);
	// The count is used up by the next two calls, whatever they ask; the third succeeds without
	// any clearing.
	coordinator_.fail_next(2, "com.vorlin.PTZ.Error.Busy", "busy");
	EXPECT_EQ(move(client_.get(), path).error_name, "com.vorlin.PTZ.Error.Busy");
	EXPECT_EQ(move(client_.get(), path).error_message, "busy");
	EXPECT_TRUE(move(client_.get(), path).reply);

	// This failure has no count and holds until clear_failures(), hence several calls in a row.
	coordinator_.fail_always("com.vorlin.PTZ.Error.Down", "down");
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(move(client_.get(), path).error_name, "com.vorlin.PTZ.Error.Down");
	coordinator_.clear_failures();
	EXPECT_TRUE(move(client_.get(), path).reply);
}

TEST_F(ServicesTest, CoordinatorHandlerAppliesAndAnswers)
{
	int32_t last_pan = 0;
	// The handler keeps a reference to last_pan. The test reads it only after move() has returned,
	// when the handler is done with it.
	coordinator_.set_handler([&](const MoveCall &call) {
		last_pan = call.field(3); // on the service thread, the caller waits
		return call.view == 4 ? Reply::error("com.vorlin.PTZ.Error.Limit", "limit")
				      : Reply::value();
	});
	EXPECT_TRUE(move(client_.get(), CoordinatorService::object_path(1), 10).reply);
	// move() was given 10 as first, so field 3 carries 10 + 3.
	EXPECT_EQ(last_pan, 13);
	EXPECT_EQ(move(client_.get(), CoordinatorService::object_path(4)).error_name,
		  "com.vorlin.PTZ.Error.Limit");

	// An injected failure comes first and the handler does not see the call.
	last_pan = 0;
	coordinator_.fail_next(1, "com.vorlin.PTZ.Error.Busy", "busy");
	EXPECT_EQ(move(client_.get(), CoordinatorService::object_path(1), 20).error_name,
		  "com.vorlin.PTZ.Error.Busy");
	// Had the handler run, this would be 20 + 3 = 23; last_pan was reset above so that the earlier
	// 13 cannot confuse the check.
	EXPECT_EQ(last_pan, 0);
}

TEST_F(ServicesTest, DisappearsAndComesBack)
{
	// The client's connection stays open, so the error below comes from the missing owner of the
	// name and not from a lost bus.
	thread_.stop_service(streamer_);
	EXPECT_FALSE(streamer_.running());
	EXPECT_EQ(get_width_height(client_.get()).error_name,
		  "org.freedesktop.DBus.Error.NameHasNoOwner");

	std::string error;
	ASSERT_TRUE(thread_.start_service(streamer_, the_bus->address(), &error)) << error;
	EXPECT_TRUE(get_width_height(client_.get()).reply);

	// Giving up the name alone has the same effect for a client.
	ASSERT_TRUE(
		thread_.invoke([&] { EXPECT_TRUE(coordinator_.release_name(&error)) << error; }));
	EXPECT_EQ(move(client_.get(), CoordinatorService::object_path(1)).error_name,
		  "org.freedesktop.DBus.Error.NameHasNoOwner");
	// The name is given up and taken again on the service's own thread. The outer check says that
	// the lambda ran, the inner one that the name call succeeded.
	ASSERT_TRUE(thread_.invoke([&] { EXPECT_TRUE(coordinator_.own_name(&error)) << error; }));
	EXPECT_TRUE(move(client_.get(), CoordinatorService::object_path(1)).reply);
}

TEST_F(ServicesTest, SecondOwnerOfANameIsRefused)
{
	// The fixture's streamer already owns the name on this bus. The refused start must leave the
	// second service stopped and the first one answering.
	StreamerVideoService second;
	std::string error;
	EXPECT_FALSE(thread_.start_service(second, the_bus->address(), &error));
	EXPECT_NE(error.find("owned by another connection"), std::string::npos) << error;
	EXPECT_FALSE(second.running());
	EXPECT_TRUE(get_width_height(client_.get()).reply);
}

TEST_F(ServicesTest, StartFailsWithoutABus)
{
	StreamerVideoService lost;
	std::string error;
	EXPECT_FALSE(thread_.start_service(lost, "unix:path=/nonexistent/vantrel/socket", &error));
	EXPECT_NE(error.find("could not connect"), std::string::npos) << error;
	EXPECT_FALSE(lost.running());
}

TEST_F(ServicesTest, ClientVanishingMidCall)
{
	// The delay keeps the call open long enough for the client to disconnect before the answer is
	// due.
	streamer_.set_reply(StreamerVideoService::size(1, 2).after(200ms));
	Connection leaving = connect(the_bus->address());
	ASSERT_TRUE(leaving);
	// Sent without blocking and without a callback, so this thread is free to drop the connection
	// while the call is pending.
	g_dbus_connection_call(
		leaving.get(), StreamerVideoService::BUS_NAME, StreamerVideoService::OBJECT_PATH,
		StreamerVideoService::INTERFACE, "GetWidthHeight",
		g_variant_new("(ss)", "/vorlin-cgi/mjpg/video.cgi", "camera=1"), nullptr,
		G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, nullptr, nullptr);
	// Waits until the service has recorded the call. Dropping the connection earlier could lose
	// the message before it was sent, and nothing would be pending.
	ASSERT_TRUE(streamer_.wait_for_calls(1, std::chrono::milliseconds(CALL_TIMEOUT_MS)));
	leaving.reset(); // gone before the answer

	// The delayed answer goes nowhere; the service keeps answering.
	streamer_.set_reply(StreamerVideoService::size(3, 4));
	// Asked over the fixture's connection, which the departed client does not affect; the new
	// reply has no delay.
	Outcome outcome = get_width_height(client_.get());
	EXPECT_TRUE(outcome.reply) << outcome.error_message;
	EXPECT_TRUE(streamer_.running());
}

TEST_F(ServicesTest, StoppingWithAPendingReply)
{
	streamer_.set_reply(
		StreamerVideoService::size(1, 2).after(std::chrono::milliseconds(60000)));
	// The call blocks until it is answered, so it needs a thread of its own while this one stops
	// the service.
	std::thread caller([&] {
		Connection connection = connect(the_bus->address());
		Outcome outcome = get_width_height(connection.get());
		// The bus answers for a service that left without replying.
		EXPECT_EQ(outcome.error_name, "org.freedesktop.DBus.Error.NoReply");
	});
	// The stop must come after the call has arrived. A call made once the name is gone would fail
	// with NameHasNoOwner instead of NoReply.
	ASSERT_TRUE(streamer_.wait_for_calls(1, std::chrono::milliseconds(CALL_TIMEOUT_MS)));
	thread_.stop_service(streamer_);
	caller.join();
}

TEST_F(ServicesTest, ServicesSurviveABusRestart)
{
	std::promise<void> closed;
	// A promise can be set only once, so this handler is good for a single closing of the
	// connection.
	streamer_.set_closed_handler([&] { closed.set_value(); });
	std::string error;
	ASSERT_TRUE(the_bus->restart(&error)) << error;

	// The service notices on its own thread, stopped by the time it says so.
	ASSERT_EQ(closed.get_future().wait_for(std::chrono::milliseconds(CALL_TIMEOUT_MS)),
		  std::future_status::ready);
	EXPECT_FALSE(streamer_.running());
	// The handler refers to the local promise and a second set_value would throw, so it is removed
	// before the streamer connects again.
	streamer_.set_closed_handler(nullptr);

	// Only the streamer's closing was awaited, so the coordinator may not have noticed the loss
	// yet. Both are stopped before they are started on the new daemon.
	thread_.stop_service(streamer_);
	thread_.stop_service(coordinator_);
	ASSERT_TRUE(thread_.start_service(streamer_, the_bus->address(), &error)) << error;
	ASSERT_TRUE(thread_.start_service(coordinator_, the_bus->address(), &error)) << error;
	// The old connection belonged to the daemon that is gone, so the fixture's client is replaced
	// as well.
	client_ = connect(the_bus->address());
	EXPECT_TRUE(get_width_height(client_.get()).reply);
	EXPECT_TRUE(move(client_.get(), CoordinatorService::object_path(1)).reply);
}

// A program running the default main loop, as the camera simulator does.
TEST(ServicesInTheDefaultLoop, AnswerWhileTheLoopRuns)
{
	StreamerVideoService streamer;
	std::string error;
	// Started without a ServiceThread, so calls are answered from the default main context, and
	// only while the loop below runs it.
	ASSERT_TRUE(streamer.start(the_bus->address(), &error)) << error;

	GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
	Outcome outcome;
	// A blocking call from this thread would keep the loop from running and the answer would never
	// come, so the client gets its own thread. It ends the loop once it has its outcome.
	std::thread client([&] {
		Connection connection = connect(the_bus->address());
		outcome = get_width_height(connection.get());
		g_main_loop_quit(loop);
	});
	g_main_loop_run(loop);
	// The thread uses both loop and outcome, so it is joined before the loop is released and the
	// outcome read.
	client.join();
	g_main_loop_unref(loop);
	streamer.stop();
	EXPECT_TRUE(outcome.reply) << outcome.error_message;
}

TEST(ServiceThreadTest, RunsOnItsOwnContextAndStopsCleanly)
{
	// Each round makes, starts and stops a new thread, so anything left behind by one would meet
	// the next.
	for (int round = 0; round < 3; ++round) {
		ServiceThread thread;
		ASSERT_TRUE(thread.start());
		std::thread::id seen;
		GMainContext *context = nullptr;
		// invoke() returns after the lambda has run, so seen and context can be read right away.
		ASSERT_TRUE(thread.invoke([&] {
			seen = std::this_thread::get_id();
			context = g_main_context_get_thread_default();
		}));
		EXPECT_NE(seen, std::this_thread::get_id());
		// GDBus delivers to the context that is the thread default when an object is registered,
		// so services started here depend on this being the thread's own context.
		EXPECT_EQ(context, thread.context());
		thread.stop();
		EXPECT_FALSE(thread.running());
		// After the stop there is no thread to run the lambda, and invoke() must report that
		// instead of waiting for it.
		EXPECT_FALSE(thread.invoke([] {}));
	}
}
