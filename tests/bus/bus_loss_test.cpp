// bus_loss_test.cpp - the system bus going away and coming back under the module
//
// These tests stop the private bus. GLib would end the process when its
// shared system-bus connection closes; like a host that survives a bus
// restart, they turn that off first (keep_running_on_bus_loss), and the test
// host runs the default main context after every call.
#include <chrono>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "bus_client.h"
#include "bus_fixture.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

constexpr auto GONE_TIMEOUT = 20s;

class BusLoss : public BusModuleTest
{
protected:
	void TearDown() override
	{
		// Whatever happened, the next test finds a bus and its services.
		if (!private_bus().running()) {
			std::string error;
			EXPECT_TRUE(private_bus().restart(&error)) << error;
			restart_services();
		}
		BusModuleTest::TearDown();
	}
};

// What GLib says when it cannot reach the bus at this address.
std::string connect_error(const std::string &address)
{
	std::string message;
	GDBusConnection *connection = vantrel::test::connect_to_bus(address, &message);
	if (connection) {
		g_object_unref(connection);
		return "(connected)";
	}
	return message;
}

void on_closed(GDBusConnection *, gboolean, GError *, gpointer user_data)
{
	*static_cast<bool *>(user_data) = true;
}

gboolean on_timeout(gpointer user_data)
{
	*static_cast<bool *>(user_data) = true;
	return G_SOURCE_REMOVE;
}

// Runs the default main context until connection's "closed" signal was
// emitted there, then until idle (the emission holds a reference).
bool wait_until_closed(GDBusConnection *connection, std::chrono::milliseconds timeout)
{
	bool closed = false;
	bool timed_out = false;
	const gulong handler
		= g_signal_connect(connection, "closed", G_CALLBACK(on_closed), &closed);
	const guint timer
		= g_timeout_add(static_cast<guint>(timeout.count()), on_timeout, &timed_out);
	// Closed and announced before we listened.
	drain_default_context();
	if (g_dbus_connection_is_closed(connection))
		closed = true;
	while (!closed && !timed_out)
		g_main_context_iteration(nullptr, TRUE);
	g_signal_handler_disconnect(connection, handler);
	if (!timed_out)
		g_source_remove(timer);
	drain_default_context();
	return closed;
}

TEST_F(BusLoss, CreationFailsWhileTheBusIsDown)
{
	keep_running_on_bus_loss();
	private_bus().kill_daemon();
	ASSERT_TRUE(wait_for_shared_connection_gone(GONE_TIMEOUT));
	const std::string reason = connect_error(private_bus().address());

	EXPECT_EQ(view_area_width(1), -1.0);
	move(1, 0, CONT, 0, CONT, 0, CONT, 1.0);
	EXPECT_EQ(syslog_texts(),
		  (std::vector<std::string> {
			  "Could not connect to video proxy: " + reason + "\n",
			  "Could not open connection to D-Bus /com/vorlin/PTZ/Coordinator/1" }));
	EXPECT_EQ(gio::timeline(),
		  (std::vector<std::string> { std::string("made ") + VIDEO_PATH + " failed",
					      "made " + coordinator_path(1) + " failed" }));
	EXPECT_EQ(coordinator_view(), 1);

	// Back at the same address: the next calls work, nothing reloaded.
	std::string error;
	ASSERT_TRUE(private_bus().restart(&error)) << error;
	restart_services();
	EXPECT_EQ(view_area_width(1), 640.0);
	move(1, 0.25, CONT, 0, CONT, 0, CONT, 1.0);
	ASSERT_EQ(coordinator_.call_count(), 1u);
	EXPECT_EQ(coordinator_.calls()[0].field(3), 16384);
	EXPECT_EQ(glib_warnings(), std::vector<std::string> {});
}

// The bus restarts while the module holds both proxies: their connection
// is closed, so they are dropped and made again on the new bus, and the
// very next call works.
TEST_F(BusLoss, HeldProxiesAreMadeAgainAfterARestart)
{
	EXPECT_EQ(view_area_width(1), 640.0);
	move(1, 0, CONT, 0, CONT, 0, CONT, 1.0);
	const std::vector<gio::Creation> made = gio::creations();
	ASSERT_EQ(made.size(), 2u);
	ASSERT_EQ(made[0].object_path, VIDEO_PATH);
	// Held by the module until the next call drops it.
	auto *video_proxy = static_cast<GDBusProxy *>(const_cast<void *>(made[0].proxy));
	keep_running_on_bus_loss();

	std::string error;
	ASSERT_TRUE(private_bus().restart(&error)) << error;
	restart_services();
	coordinator_.clear_calls();
	clear_logs();
	gio::clear();

	// GLib closes the old connection on its worker thread and says so on
	// the default main context, as a host's loop would see it.
	GDBusConnection *old_connection = g_dbus_proxy_get_connection(video_proxy);
	ASSERT_TRUE(wait_until_closed(old_connection, GONE_TIMEOUT));

	EXPECT_EQ(view_area_width(1), 640.0);
	move(1, 0.5, CONT, 0, CONT, 0, CONT, 1.0);
	ASSERT_EQ(coordinator_.call_count(), 1u);
	EXPECT_EQ(coordinator_.calls()[0].field(3), 32768);
	EXPECT_EQ(syslog_texts(), std::vector<std::string> {});
	// Both go at the first call: either would keep the closed connection,
	// and with it GLib's shared connection, alive.
	EXPECT_EQ(gio::timeline(),
		  (std::vector<std::string> {
			  "released " + coordinator_path(1), std::string("released ") + VIDEO_PATH,
			  std::string("made ") + VIDEO_PATH, "made " + coordinator_path(1) }));
	EXPECT_EQ(glib_warnings(), std::vector<std::string> {});
}

} // namespace
} // namespace vantrel::test
