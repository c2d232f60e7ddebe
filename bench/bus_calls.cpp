// bus_calls.cpp - bare GDBus calls of the module's two messages, on the module's own connection
#include "bus_calls.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace vantrel::bench {

namespace {

constexpr const char *COORDINATOR_NAME = "com.vorlin.PTZ.Coordinator";
constexpr const char *COORDINATOR_INTERFACE = "com.vorlin.PTZ.Coordinator";
constexpr const char *COORDINATOR_PATH = "/com/vorlin/PTZ/Coordinator/1";
constexpr const char *STREAMER_NAME = "com.vorlin.Streamer";
constexpr const char *STREAMER_PATH = "/com/vorlin/Streamer/Video";
constexpr const char *STREAMER_INTERFACE = "com.vorlin.Streamer.Video";

// The singleton g_dbus_proxy_new_for_bus_sync uses too, so that both sides
// of a comparison share one connection and one GDBus worker thread.
GDBusConnection *system_bus()
{
	static GDBusConnection *const connection = [] {
		GError *error = nullptr;
		GDBusConnection *made = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
		if (!made) {
			std::fprintf(stderr, "system bus: %s\n", error->message);
			g_error_free(error);
		}
		return made;
	}();
	return connection;
}

bool finish(GVariant *reply, GError *error, const char *what)
{
	if (reply) {
		g_variant_unref(reply);
		return true;
	}
	static bool told;
	if (!told) {
		std::fprintf(stderr, "%s: %s\n", what, error ? error->message : "no reply");
		told = true;
	}
	if (error)
		g_error_free(error);
	return false;
}

bool proxy_call(const char *name, const char *path, const char *interface, const char *method,
		GVariant *parameters)
{
	GError *error = nullptr;
	GDBusProxy *proxy = g_dbus_proxy_new_for_bus_sync(
		G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr, name, path,
		interface, nullptr, &error);
	if (!proxy) {
		g_variant_unref(g_variant_ref_sink(parameters));
		return finish(nullptr, error, "proxy");
	}
	GVariant *reply = g_dbus_proxy_call_sync(proxy, method, parameters, G_DBUS_CALL_FLAGS_NONE,
						 -1, nullptr, &error);
	g_object_unref(proxy);
	return finish(reply, error, method);
}

} // namespace

GVariant *move_parameters()
{
	// pan 0.25, tilt -0.5, zoom factor 3.0 as spaced zoom, speed 100 percent: Q16.16
	// clang-format off
	return g_variant_new("(siiiiiiiiiiiiiiiiiiiiiiiiiiiii)", "Vantrel", 0,
		0, 16384, 1, 1,
		0, -32768, 1, 1,
		0, 52429, 1, 1,
		0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
		6553600, 0, 0, 0);
	// clang-format on
}

GVariant *width_parameters()
{
	return g_variant_new("(ss)", "/vorlin-cgi/mjpg/video.cgi", "camera=1");
}

bool bare_move()
{
	GError *error = nullptr;
	GVariant *reply = g_dbus_connection_call_sync(
		system_bus(), COORDINATOR_NAME, COORDINATOR_PATH, COORDINATOR_INTERFACE, "Move",
		move_parameters(), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
	return finish(reply, error, "Move");
}

bool bare_width()
{
	GError *error = nullptr;
	GVariant *reply = g_dbus_connection_call_sync(
		system_bus(), STREAMER_NAME, STREAMER_PATH, STREAMER_INTERFACE, "GetWidthHeight",
		width_parameters(), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
	return finish(reply, error, "GetWidthHeight");
}

bool fresh_proxy_move()
{
	return proxy_call(COORDINATOR_NAME, COORDINATOR_PATH, COORDINATOR_INTERFACE, "Move",
			  move_parameters());
}

bool fresh_proxy_width()
{
	return proxy_call(STREAMER_NAME, STREAMER_PATH, STREAMER_INTERFACE, "GetWidthHeight",
			  width_parameters());
}

void run_on_bench_bus(int argc, char **argv)
{
	if (std::getenv("VANTREL_BENCH_BUS"))
		return;

	char self[4096];
	const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (length <= 0) {
		std::perror("/proc/self/exe");
		std::exit(1);
	}
	self[length] = '\0';

	std::string tool = VANTREL_BENCH_BUS_TOOL;
	std::vector<char *> command { tool.data(), const_cast<char *>("--"), self };
	for (int i = 1; i < argc; ++i)
		command.push_back(argv[i]);
	command.push_back(nullptr);
	execv(tool.c_str(), command.data());
	std::perror(tool.c_str());
	std::exit(1);
}

} // namespace vantrel::bench
