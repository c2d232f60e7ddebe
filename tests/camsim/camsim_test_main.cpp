// camsim_test_main.cpp - main of the simulator process tests: a private bus first, then the module
//
// Run with "--vanishing-client ADDRESS" it is instead a client that sends
// calls to the simulator and is killed before any answer can reach it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "bus_client.h"
#include "camsim_test_env.h"
#include "log_capture.h"
#include "private_bus.h"
#include "test_run.h"

namespace {

vantrel::bus::PrivateBus *private_bus = nullptr;

// Sends a Move and a GetWidthHeight without waiting, then dies by SIGKILL.
int vanishing_client(const char *address)
{
	std::string error;
	GDBusConnection *connection = vantrel::test::connect_to_bus(address, &error);
	if (!connection) {
		std::fprintf(stderr, "vanishing client: %s\n", error.c_str());
		return 1;
	}
	for (int i = 0; i < 20; ++i) {
		GDBusMessage *move = g_dbus_message_new_method_call(
			"com.vorlin.PTZ.Coordinator", "/com/vorlin/PTZ/Coordinator/1",
			"com.vorlin.PTZ.Coordinator", "Move");
		g_dbus_message_set_body(move,
					g_variant_new("(siiiiiiiiiiiiiiiiiiiiiiiiiiiii)", "Gone", 0,
						      0, 65536 / 100, 1, 3, 0, 0, 1, 3, 0, 0, 1, 3,
						      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6553600,
						      0, 0, 0));
		g_dbus_connection_send_message(connection, move, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
					       nullptr, nullptr);
		g_object_unref(move);
		GDBusMessage *size = g_dbus_message_new_method_call(
			"com.vorlin.Streamer", "/com/vorlin/Streamer/Video",
			"com.vorlin.Streamer.Video", "GetWidthHeight");
		g_dbus_message_set_body(
			size, g_variant_new("(ss)", "/vorlin-cgi/mjpg/video.cgi", "camera=1"));
		g_dbus_connection_send_message(connection, size, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
					       nullptr, nullptr);
		g_object_unref(size);
	}
	g_dbus_connection_flush_sync(connection, nullptr, nullptr);
	std::raise(SIGKILL);
	return 1;
}

} // namespace

namespace vantrel::camsim_test {

const std::string &bus_address()
{
	return private_bus->address();
}

const std::string &test_program()
{
	static std::string path;
	if (path.empty()) {
		char buffer[4096];
		ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
		path.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
	}
	return path;
}

} // namespace vantrel::camsim_test

int main(int argc, char **argv)
{
	if (argc == 3 && std::strcmp(argv[1], "--vanishing-client") == 0)
		return vanishing_client(argv[2]);

	testing::InitGoogleTest(&argc, argv);
	if (GTEST_FLAG_GET(list_tests))
		return RUN_ALL_TESTS();

	vantrel::test::install_log_capture();
	vantrel::camsim_test::test_program();

	// Before any thread: setenv races with the getenv of other threads.
	vantrel::bus::PrivateBus bus;
	std::string error;
	if (!bus.start(&error)) {
		std::fprintf(stderr, "cannot start a private bus: %s\n", error.c_str());
		return EXIT_FAILURE;
	}
	bus.export_as_system_bus();
	private_bus = &bus;

	const int status = vantrel::test::run_tests_with_module();

	private_bus = nullptr;
	bus.stop();
	return status;
}
