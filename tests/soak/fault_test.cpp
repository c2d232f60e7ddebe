// fault_test.cpp - the bus and the services going away and coming back between the module's calls
//
// The host around the module behaves as vantrel-host does (hosted_fixture.h):
// it iterates the default main context after every call and holds GLib's
// shared system-bus connection with exit-on-close off. Calls made while the
// bus or a service is gone must fail at once with their failure values, and
// the calls after its return must work again with the module still loaded.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "group_store_attach.h"
#include "hosted_fixture.h"
#include "standins.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using services::Reply;
using services::StreamerVideoService;

constexpr const char *SPEED_PARAM = "PTZ.Various.V1.MaxProportionalSpeed";

std::string seconds(std::chrono::steady_clock::duration d)
{
	return std::to_string(std::chrono::duration<double>(d).count()) + " s";
}

// Follows the owners of well-known names on the shared connection, as the
// module's proxies do: the callbacks run on the default main context.
class OwnerWatch
{
public:
	explicit OwnerWatch(const std::vector<std::string> &names)
		: connection_(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr))
	{
		for (const std::string &name : names)
			ids_.push_back(g_dbus_connection_signal_subscribe(
				connection_, "org.freedesktop.DBus", "org.freedesktop.DBus",
				"NameOwnerChanged", "/org/freedesktop/DBus", name.c_str(),
				G_DBUS_SIGNAL_FLAGS_NONE, on_changed, this, nullptr));
	}

	~OwnerWatch()
	{
		for (guint id : ids_)
			g_dbus_connection_signal_unsubscribe(connection_, id);
		g_object_unref(connection_);
	}

	OwnerWatch(const OwnerWatch &) = delete;
	OwnerWatch &operator=(const OwnerWatch &) = delete;

	// The owner last announced; empty before any announcement.
	std::string owner(const std::string &name) const
	{
		const auto found = owners_.find(name);
		return found == owners_.end() ? std::string() : found->second;
	}

private:
	static void on_changed(GDBusConnection *, const gchar *, const gchar *, const gchar *,
			       const gchar *, GVariant *parameters, gpointer data)
	{
		const gchar *name = nullptr;
		const gchar *old_owner = nullptr;
		const gchar *new_owner = nullptr;
		g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
		static_cast<OwnerWatch *>(data)->owners_[name] = new_owner;
	}

	GDBusConnection *connection_;
	std::vector<guint> ids_;
	std::map<std::string, std::string> owners_;
};

class Faults : public HostedModuleTest
{
protected:
	void SetUp() override
	{
		HostedModuleTest::SetUp();
		if (HasFatalFailure())
			return;
		// What the functions that never use the bus read.
		standin::set_param(SPEED_PARAM, "50");
		groupstore::local().publish("PTZ_POSITION_IS1",
					    { groupstore::int_member("ZOOM_QUELM", 1),
					      groupstore::float_member("TILT_DEG", -45.0F),
					      groupstore::float_member("PAN_DEG", 90.0F) });
	}

	// The three calls that go over the bus work: the width, the zoom limit
	// without upscaling (from the width) and a move that reaches the coordinator.
	void expect_bus_calls_work(const std::string &when)
	{
		SCOPED_TRACE(when);
		coordinator_.clear_calls();
		EXPECT_EQ(width(1), 640.0);
		const Result zoom = call("getMaxZoomFactorWithoutUpscaling", { int_arg(1) });
		EXPECT_EQ(zoom.kind, Result::Kind::Double);
		EXPECT_EQ(zoom.number, 3.0);
		move(1, 0.25, CONT, -0.5, CONT, 0.1, CONT, 0.5);
		const std::vector<services::MoveCall> moves = coordinator_.calls();
		ASSERT_EQ(moves.size(), 1u);
		EXPECT_EQ(moves[0].field(3), 16384);
		EXPECT_EQ(moves[0].field(7), -32768);
	}

	// Each of them fails quickly with its failure value; move sends nothing.
	void expect_bus_calls_fail(const std::string &when)
	{
		SCOPED_TRACE(when);
		const size_t moves_before = coordinator_.call_count();
		const std::vector<std::pair<std::string, std::vector<Arg>>> calls = {
			{ "getViewAreaWidth", { int_arg(1) } },
			{ "getMaxZoomFactorWithoutUpscaling", { int_arg(2) } },
			{ "move",
			  { int_arg(1), double_arg(0.25), enum_arg(CONT), double_arg(-0.5),
			    enum_arg(CONT), double_arg(0.1), enum_arg(CONT), double_arg(0.5) } },
			{ "move",
			  { int_arg(3), double_arg(0.25), enum_arg(ABS), double_arg(-0.5),
			    enum_arg(ABS), double_arg(3.0), enum_arg(ABS), double_arg(1.0) } },
		};
		for (const auto &c : calls) {
			SCOPED_TRACE(c.first);
			const TimedResult r = timed_call(c.first, c.second);
			EXPECT_LT(r.took, QUICK_FAILURE) << "took " << seconds(r.took);
			if (c.first == "move") {
				EXPECT_EQ(r.result.kind, Result::Kind::None);
			} else {
				EXPECT_EQ(r.result.kind, Result::Kind::Double);
				EXPECT_EQ(r.result.number, -1.0);
			}
		}
		EXPECT_EQ(coordinator_.call_count(), moves_before) << "a move got through";
	}

	// The functions that need no bus keep answering while it is gone.
	void expect_bus_free_calls_work()
	{
		EXPECT_EQ(call("getMaxSpeed", { int_arg(1) }).number, 0.5);
		EXPECT_EQ(call("getMaxZoomFactorWithUpscaling", { int_arg(1) }).number, 6.0);
		EXPECT_EQ(call("getPosition", { int_arg(1) }).array,
			  (std::vector<double> { 0.5, -0.25, 1.0 }));
	}

	// Every message logged is one the failing calls may give.
	void expect_only_failure_messages()
	{
		for (const std::string &text : syslog_texts()) {
			const bool known = text.rfind("Could not connect to video proxy: ", 0) == 0
				|| text.rfind("Request error: ", 0) == 0
				|| text.rfind("Could not open connection to D-Bus "
					      "/com/vorlin/PTZ/Coordinator/",
					      0)
					== 0;
			EXPECT_TRUE(known) << text;
		}
	}
};

// Watches GLib's shared connection of the moment without holding it. Its last
// reference may go on GLib's worker thread, hence a GWeakRef.
class ConnectionWatch
{
public:
	ConnectionWatch()
	{
		GDBusConnection *connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
		g_weak_ref_init(&ref_, connection);
		if (connection)
			g_object_unref(connection);
	}
	~ConnectionWatch() { g_weak_ref_clear(&ref_); }

	ConnectionWatch(const ConnectionWatch &) = delete;
	ConnectionWatch &operator=(const ConnectionWatch &) = delete;

	bool alive()
	{
		return with([](GDBusConnection *) { return true; });
	}
	bool closed()
	{
		return with([](GDBusConnection *c) { return g_dbus_connection_is_closed(c) != 0; });
	}

	// Waits until the connection is finalised, dispatching the default main
	// context as the host would; false on timeout.
	bool wait_gone(std::chrono::milliseconds timeout = SETTLE_TIMEOUT)
	{
		const auto deadline = std::chrono::steady_clock::now() + timeout;
		for (;;) {
			drain_default_context();
			if (!alive())
				return true;
			if (std::chrono::steady_clock::now() >= deadline)
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

private:
	template <typename F> bool with(F f)
	{
		auto *connection = static_cast<GDBusConnection *>(g_weak_ref_get(&ref_));
		if (!connection)
			return false;
		const bool result = f(connection);
		g_object_unref(connection);
		return result;
	}

	GWeakRef ref_;
};

// The daemon dies while the module holds both proxies. Every call that needs
// the bus fails at once while it is gone; the others answer as before. Once
// the host has been told of the close, it holds nothing; the bus comes back
// at the same address, and the very first calls work, the module never reloaded.
TEST_F(Faults, BusKilledWhileBothProxiesAreHeld)
{
	expect_bus_calls_work("before");
	ASSERT_EQ(keeper_.taken(), 1u);

	kill_bus();
	for (int round = 1; round <= 3; ++round)
		expect_bus_calls_fail("bus gone, round " + std::to_string(round));
	expect_bus_free_calls_work();
	EXPECT_TRUE(idle_until([&] { return keeper_.closed() == 1; }))
		<< "GLib never reported the closed connection";
	EXPECT_FALSE(keeper_.held());
	expect_bus_calls_fail("bus gone, after the close was reported");
	expect_only_failure_messages();

	restart_bus_and_services();
	clear_logs();

	// The first call after the return, before the host has looked: GLib made
	// a fresh shared connection for it, and the module left exit-on-close as
	// GLib sets it. The host turns it off afterwards; here the call runs
	// without the host's keeper, to see it before.
	host().set_bus_keeper(nullptr);
	const Result first = host().call("getViewAreaWidth", { int_arg(1) });
	host().set_bus_keeper(&keeper_);
	EXPECT_EQ(first.number, 640.0);
	GDBusConnection *fresh = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
	ASSERT_NE(fresh, nullptr);
	EXPECT_FALSE(g_dbus_connection_is_closed(fresh));
	EXPECT_TRUE(g_dbus_connection_get_exit_on_close(fresh));
	keeper_.refresh();
	EXPECT_FALSE(g_dbus_connection_get_exit_on_close(fresh));
	g_object_unref(fresh);
	EXPECT_EQ(keeper_.taken(), 2u);

	expect_bus_calls_work("after the bus is back");
	EXPECT_EQ(syslog_texts(), std::vector<std::string> {});
	EXPECT_EQ(glib_warnings(), std::vector<std::string> {});
}

// The daemon, or the two services, restart with no call in between; what the
// first call after the return meets depends on whether the host has iterated
// the main context since:
// - The daemon at the same address: GLib's worker thread sees the old
//   connection close on its own, and the host lets go of it in its "closed"
//   handler. Without an iteration the host still holds the closed connection,
//   so GLib hands it out once more: the first call fails at once and lets go
//   of both proxies; the host lets go after it.
// - The services: a proxy for a well-known name calls the owner it last heard
//   of, and hears of the new one when the host dispatches NameOwnerChanged.
//   Without an iteration the first call fails (the old owner is gone); the
//   iteration after that call brings every proxy up to date.
// Either way the calls after that work.
TEST_F(Faults, RestartedBetweenCalls)
{
	enum class Restart { Bus, Services };
	struct Case {
		const char *what;
		Restart restart;  // what restarts
		bool host_idles;  // the host iterates between calls, as while a script sleeps
		bool width_first; // the first call after the return: getViewAreaWidth or move
		// When the host has not iterated, what the failing first call logs: no
		// message for a null logged; one message, logged in full for a null also,
		// or else starting with logged and containing GLib's words also.
		const char *logged;
		const char *also;
	};
	const Case cases[] = {
		{ "bus, host idles, width first", Restart::Bus, true, true, nullptr, nullptr },
		{ "bus, host idles, move first", Restart::Bus, true, false, nullptr, nullptr },
		// GLib words it after the step of the creation that failed.
		{ "bus, no iteration since the close, width first", Restart::Bus, false, true,
		  "Could not connect to video proxy: ", "The connection is closed\n" },
		{ "bus, no iteration since the close, move first", Restart::Bus, false, false,
		  "Could not open connection to D-Bus /com/vorlin/PTZ/Coordinator/1", nullptr },
		{ "services, host idles, width first", Restart::Services, true, true, nullptr,
		  nullptr },
		{ "services, host idles, move first", Restart::Services, true, false, nullptr,
		  nullptr },
		{ "services, no iteration since the restart, width first", Restart::Services, false,
		  true, "Request error: ", "" },
		{ "services, no iteration since the restart, move first", Restart::Services, false,
		  false, nullptr, nullptr },
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		const bool bus = c.restart == Restart::Bus;
		std::optional<OwnerWatch> owners;
		if (!bus)
			owners.emplace(std::vector<std::string> {
				StreamerVideoService::BUS_NAME,
				services::CoordinatorService::BUS_NAME });
		expect_bus_calls_work("before");
		std::optional<ConnectionWatch> old_connection;
		if (bus)
			old_connection.emplace();

		if (bus)
			restart_bus_and_services();
		else
			restart_services();
		coordinator_.clear_calls();
		clear_logs();

		if (c.host_idles && bus) {
			const unsigned closed = keeper_.closed();
			ASSERT_TRUE(idle_until([&] { return keeper_.closed() == closed + 1; }));
		} else if (c.host_idles) {
			ASSERT_TRUE(idle_until([&] {
				return owners->owner(StreamerVideoService::BUS_NAME)
					== streamer_.unique_name()
					&& owners->owner(services::CoordinatorService::BUS_NAME)
					== coordinator_.unique_name();
			})) << "the new owners were never announced";
			drain_default_context();
		} else {
			if (bus) {
				// Only GLib's worker thread runs: it flags the connection closed.
				const auto deadline
					= std::chrono::steady_clock::now() + SETTLE_TIMEOUT;
				while (old_connection->alive() && !old_connection->closed()
				       && std::chrono::steady_clock::now() < deadline)
					std::this_thread::sleep_for(1ms);
				ASSERT_TRUE(old_connection->alive())
					<< "released without an iteration";
				ASSERT_TRUE(old_connection->closed());
			}

			const TimedResult r = c.width_first
				? timed_call("getViewAreaWidth", { int_arg(1) })
				: timed_call("move",
					     { int_arg(1), double_arg(0), enum_arg(CONT),
					       double_arg(0), enum_arg(CONT), double_arg(0),
					       enum_arg(CONT), double_arg(1.0) });
			EXPECT_LT(r.took, QUICK_FAILURE) << "took " << seconds(r.took);
			if (c.width_first) {
				EXPECT_EQ(r.result.number, -1.0);
			}
			EXPECT_EQ(coordinator_.call_count(), 0u);
			const std::vector<std::string> texts = syslog_texts();
			if (!c.logged) {
				EXPECT_EQ(texts, std::vector<std::string> {});
			} else if (!c.also) {
				EXPECT_EQ(texts, std::vector<std::string> { c.logged });
			} else {
				ASSERT_EQ(texts.size(), 1u);
				EXPECT_EQ(texts[0].rfind(c.logged, 0), 0u) << texts[0];
				EXPECT_NE(texts[0].find(c.also), std::string::npos) << texts[0];
			}
			if (bus) {
				EXPECT_TRUE(old_connection->wait_gone())
					<< "the closed connection is still alive";
			}
			clear_logs();
		}

		expect_bus_calls_work("the calls after the return");
		EXPECT_EQ(syslog_texts(), std::vector<std::string> {});
		EXPECT_EQ(glib_warnings(), std::vector<std::string> {});
	}
}

// Both services leave the bus, with the module holding a proxy to each:
// failure values while they are gone, and the first calls after their
// return work (the failed calls dropped the proxies that knew the old owners).
TEST_F(Faults, ServicesGoneAndBack)
{
	for (int round = 1; round <= 3; ++round) {
		SCOPED_TRACE("round " + std::to_string(round));
		expect_bus_calls_work("before");
		stop_services();
		clear_logs();
		expect_bus_calls_fail("services gone");
		expect_bus_calls_fail("services still gone");
		expect_bus_free_calls_work();
		expect_only_failure_messages();
		start_services();
		clear_logs();
		expect_bus_calls_work("services back");
		EXPECT_EQ(syslog_texts(), std::vector<std::string> {});
	}
	EXPECT_EQ(glib_warnings(), std::vector<std::string> {});
}

// Services that answer every call with a D-Bus error: each call fails alone,
// with its failure value and its message, and the first call after they
// answer normally again works.
TEST_F(Faults, ServiceAnswersAnErrorForEveryCall)
{
	streamer_.set_reply(Reply::error("com.vorlin.Streamer.Error.NoStream", "no stream"));
	coordinator_.fail_always("com.vorlin.PTZ.Error.Busy", "busy");

	constexpr int ROUNDS = 20;
	for (int round = 0; round < ROUNDS; ++round) {
		const TimedResult w = timed_call("getViewAreaWidth", { int_arg(1) });
		EXPECT_LT(w.took, QUICK_FAILURE);
		EXPECT_EQ(w.result.number, -1.0);
		EXPECT_EQ(call("getMaxZoomFactorWithoutUpscaling", { int_arg(2) }).number, -1.0);
		const TimedResult m = timed_call(
			"move",
			{ int_arg(1 + round % 2), double_arg(0.25), enum_arg(CONT), double_arg(0),
			  enum_arg(CONT), double_arg(0), enum_arg(CONT), double_arg(1.0) });
		EXPECT_LT(m.took, QUICK_FAILURE);
		EXPECT_EQ(m.result.kind, Result::Kind::None);
	}
	// Every request was sent and refused; only the width requests are logged.
	EXPECT_EQ(streamer_.call_count(), 2u * ROUNDS);
	EXPECT_EQ(coordinator_.call_count(), size_t(ROUNDS));
	const std::vector<std::string> texts = syslog_texts();
	EXPECT_EQ(texts.size(), 2u * ROUNDS);
	for (const std::string &text : texts)
		EXPECT_EQ(text,
			  "Request error: GDBus.Error:com.vorlin.Streamer.Error.NoStream: "
			  "no stream\n");

	streamer_.set_reply(StreamerVideoService::size(640, 360));
	coordinator_.clear_failures();
	clear_logs();
	expect_bus_calls_work("answering again");
	EXPECT_EQ(syslog_texts(), std::vector<std::string> {});
	EXPECT_EQ(glib_warnings(), std::vector<std::string> {});
}

// The module holds the shared connection only through its two proxies: with
// the host's hold given up, the connection lives while the proxies do and is
// finalised once unload has released them; GLib then makes a fresh one for
// the next call.
TEST_F(Faults, ModuleHoldsTheConnectionOnlyThroughItsProxies)
{
	expect_bus_calls_work("before");
	ConnectionWatch shared;

	keeper_.release();
	EXPECT_FALSE(shared.wait_gone(200ms)) << "the proxies do not hold their connection";

	host().unload();
	EXPECT_TRUE(shared.wait_gone()) << "something of the module still holds the connection";

	keeper_.refresh();
	ASSERT_TRUE(keeper_.held());
	expect_bus_calls_work("after unload");
	EXPECT_EQ(glib_warnings(), std::vector<std::string> {});
}

} // namespace
} // namespace vantrel::test
