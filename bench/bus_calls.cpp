// bus_calls.cpp - bare GDBus calls of the module's two messages, on the module's own connection
#include "bus_calls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "glib_ptr.h"
#include "move_command.h"

namespace vantrel::bench {

namespace {

// Sends the Move and GetWidthHeight messages with plain GDBus calls: on the connection, through a
// kept proxy and, for Move, through a proxy made per call. The routes share the same parameter
// builders, so they differ only in how the message is sent. finish() and read_width() turn the
// replies into a bool. The two run_ functions may replace the process by exec, so they belong at
// the start of main, before there is state to lose.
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
	// The lambda runs once, on first use. A failed connection is kept as null and not tried again.
	static GDBusConnection *const connection = [] {
		UniqueGError error;
		GDBusConnection *made
			= g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, GErrorOut(error));
		if (!made)
			std::fprintf(stderr, "system bus: %s\n", error->message);
		return made;
	}();
	return connection;
}

bool finish(UniqueGVariant reply, const UniqueGError &error, const char *what)
{
	if (reply)
		return true;
	// One flag serves both messages and every route: after the first failure, later ones return
	// false silently, so thousands of calls do not flood stderr.
	static bool told;
	if (!told) {
		std::fprintf(stderr, "%s: %s\n", what, error ? error->message : "no reply");
		told = true;
	}
	return false;
}

GDBusProxy *new_proxy(const char *name, const char *path, const char *interface,
		      UniqueGError &error)
{
	// Without this flag, making a proxy would also fetch the object's properties over the bus, and
	// fresh_proxy_move() would pay for that on every call.
	return g_dbus_proxy_new_for_bus_sync(G_BUS_TYPE_SYSTEM,
					     G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr,
					     name, path, interface, nullptr, GErrorOut(error));
}

// A client asking for the width reads it from the reply, as the module does.
bool read_width(UniqueGVariant reply, const UniqueGError &error)
{
	// The type is tested before unpacking because g_variant_get() requires a matching format and
	// does not report a mismatch as an error. A reply of another type is passed on as null and
	// told as "no reply".
	if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(ii)")))
		return finish(nullptr, error, "GetWidthHeight");
	gint32 width = 0;
	gint32 height = 0;
	g_variant_get(reply.get(), "(ii)", &width, &height);
	return width > 0;
}

UniqueGVariant proxy_call(GDBusProxy *proxy, const char *method, GVariant *parameters,
			  UniqueGError &error)
{
	// The floating parameters are consumed by the call, so callers must not unref them. A timeout
	// of -1 means the proxy's default.
	return UniqueGVariant(g_dbus_proxy_call_sync(
		proxy, method, parameters, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, GErrorOut(error)));
}

// A proxy made on first use and kept for the process, as the module keeps its own.
GDBusProxy *kept_proxy(UniqueGObject<GDBusProxy> &kept, const char *name, const char *path,
		       const char *interface)
{
	// A failed attempt leaves kept empty, so the next call tries again, unlike system_bus().
	if (!kept) {
		UniqueGError error;
		kept.reset(new_proxy(name, path, interface, error));
		if (!kept)
			std::fprintf(stderr, "proxy for %s: %s\n", path,
				     error ? error->message : "none made");
	}
	return kept.get();
}

std::string own_path()
{
	char self[4096];
	// readlink() writes no terminator, so one byte is held back: at most 4095 are read, and index
	// 4095 is still free for the zero.
	const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (length <= 0) {
		std::perror("/proc/self/exe");
		std::exit(1);
	}
	self[length] = '\0';
	return self;
}

// The vector holds bare pointers into the callers' strings, which must live until execv(). That
// returns only on failure, hence the exit.
[[noreturn]] void exec_or_exit(std::vector<char *> command)
{
	command.push_back(nullptr);
	execv(command[0], command.data());
	std::perror(command[0]);
	std::exit(1);
}

} // namespace

// In Q16.16, 0.25 * 65536 = 16384, -0.5 * 65536 = -32768 and 100 * 65536 = 6553600; 52429 is 0.8 *
// 65536 = 52428.8, rounded. The fields are encoded once, so later calls pay only for building the
// variant. The format must keep one "i" per field, as g_variant_new() reads its arguments by it.
GVariant *move_parameters()
{
	// pan 0.25, tilt -0.5, zoom factor 3.0 as spaced zoom, all absolute, speed 100 percent:
	// Q16.16, in the fields the module fills.
	static const services::MoveFields f
		= services::encode_move({ 16384, services::MOVE_ABS, -32768, services::MOVE_ABS,
					  52429, services::MOVE_ABS, 6553600 });
	// clang-format off
	return g_variant_new("(siiiiiiiiiiiiiiiiiiiiiiiiiiiii)", "Vantrel",
		f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9],
		f[10], f[11], f[12], f[13], f[14], f[15], f[16], f[17], f[18], f[19],
		f[20], f[21], f[22], f[23], f[24], f[25], f[26], f[27], f[28]);
	// clang-format on
}

GVariant *width_parameters()
{
	return g_variant_new("(ss)", "/vorlin-cgi/mjpg/video.cgi", "camera=1");
}

void keep_message_types()
{
	// g_variant_ref_sink() turns each floating value into an owned one, and that reference is
	// never dropped. Only the types matter, so the zeros in the last value are arbitrary.
	static GVariant *const kept[] = {
		g_variant_ref_sink(move_parameters()),
		g_variant_ref_sink(g_variant_new("()")),
		g_variant_ref_sink(width_parameters()),
		g_variant_ref_sink(g_variant_new("(ii)", 0, 0)),
	};
	(void)kept;
}

bool bare_move()
{
	UniqueGError error;
	// The null before the flags is the expected reply type: any type is accepted, so a Move
	// succeeds with whatever reply arrives.
	UniqueGVariant reply(g_dbus_connection_call_sync(
		system_bus(), COORDINATOR_NAME, COORDINATOR_PATH, COORDINATOR_INTERFACE, "Move",
		move_parameters(), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, GErrorOut(error)));
	return finish(std::move(reply), error, "Move");
}

bool bare_width()
{
	UniqueGError error;
	UniqueGVariant reply(g_dbus_connection_call_sync(
		system_bus(), STREAMER_NAME, STREAMER_PATH, STREAMER_INTERFACE, "GetWidthHeight",
		width_parameters(), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
		GErrorOut(error)));
	return read_width(std::move(reply), error);
}

bool kept_proxy_move()
{
	// The first call also makes the proxy, so warm this route before measuring it.
	static UniqueGObject<GDBusProxy> kept;
	GDBusProxy *proxy
		= kept_proxy(kept, COORDINATOR_NAME, COORDINATOR_PATH, COORDINATOR_INTERFACE);
	if (!proxy)
		return false;
	UniqueGError error;
	return finish(proxy_call(proxy, "Move", move_parameters(), error), error, "Move");
}

bool kept_proxy_width()
{
	static UniqueGObject<GDBusProxy> kept;
	GDBusProxy *proxy = kept_proxy(kept, STREAMER_NAME, STREAMER_PATH, STREAMER_INTERFACE);
	if (!proxy)
		return false;
	UniqueGError error;
	UniqueGVariant reply = proxy_call(proxy, "GetWidthHeight", width_parameters(), error);
	return read_width(std::move(reply), error);
}

bool fresh_proxy_move()
{
	UniqueGError error;
	UniqueGObject<GDBusProxy> proxy(
		new_proxy(COORDINATOR_NAME, COORDINATOR_PATH, COORDINATOR_INTERFACE, error));
	// Past this test the error is still unset, as GLib requires of an error location given to the
	// next call.
	if (!proxy)
		return finish(nullptr, error, "proxy");
	return finish(proxy_call(proxy.get(), "Move", move_parameters(), error), error, "Move");
}

void run_on_bench_bus(int argc, char **argv)
{
	// The bus tool sets this variable for its command, so the restarted program returns here
	// instead of starting itself again.
	if (std::getenv("VANTREL_BENCH_BUS"))
		return;
	std::string tool = VANTREL_BENCH_BUS_TOOL;
	std::string self = own_path();
	std::vector<char *> command { tool.data(), const_cast<char *>("--"), self.data() };
	// The program's own path stands in for argv[0], so "prog --rounds=3" becomes "tool --
	// /path/prog --rounds=3".
	command.insert(command.end(), argv + 1, argv + argc);
	exec_or_exit(std::move(command));
}

void run_with_environment(int argc, char **argv, const char *name, const char *value)
{
	const char *now = std::getenv(name);
	// This comparison ends the restart: the second start finds the value set below. A variable
	// with a different value is overwritten and also costs one restart.
	if (now && std::strcmp(now, value) == 0)
		return;
	setenv(name, value, 1);
	std::string self = own_path();
	std::vector<char *> command { self.data() };
	command.insert(command.end(), argv + 1, argv + argc);
	exec_or_exit(std::move(command));
}

} // namespace vantrel::bench
