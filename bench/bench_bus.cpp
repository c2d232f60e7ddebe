// bench_bus.cpp - runs a command on a private bus with the streamer and PTZ coordinator services
//
//   vantrel-bench-bus [--] COMMAND [ARGS...]
//
// Starts a dbus-daemon of its own, the two services on it (answered by this
// process's main loop, so that clients measured under callgrind or timed by
// the benchmarks count none of the services' work), runs the command with
// DBUS_SYSTEM_BUS_ADDRESS pointing at the bus and VANTREL_BENCH_BUS set,
// then stops the services and the daemon. Exits with the command's status.
// It also makes a group store in a temporary folder with the positions of
// view areas 1 and 2 published (as bench_camera.cpp publishes them in the
// test host) and points VANTREL_GROUP_STORE at it, so that getPosition
// answers in vantrel-host too; the folder goes when the command ends.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glib-unix.h>

#include "coordinator_service.h"
#include "glib_ptr.h"
#include "group_store_shm.h"
#include "private_bus.h"
#include "streamer_service.h"

using namespace vantrel;

namespace {

// The services record every call for tests; the benchmarks make hundreds of
// thousands, so the records are dropped often, before they cost anything.
constexpr guint CLEAR_RECORDS_MS = 200;

struct Harness {
	UniqueGMainLoop loop;
	GPid child = 0;
	int status = 1;
	services::StreamerVideoService streamer;
	services::CoordinatorService coordinator;
};

void on_child_exit(GPid pid, gint wait_status, gpointer user_data)
{
	auto *harness = static_cast<Harness *>(user_data);
	if (WIFEXITED(wait_status))
		harness->status = WEXITSTATUS(wait_status);
	else
		harness->status = 128 + (WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0);
	g_spawn_close_pid(pid);
	harness->child = 0;
	g_main_loop_quit(harness->loop.get());
}

gboolean forward_signal(gpointer user_data)
{
	auto *harness = static_cast<Harness *>(user_data);
	if (harness->child > 0)
		kill(harness->child, SIGTERM);
	return G_SOURCE_CONTINUE;
}

gboolean clear_records(gpointer user_data)
{
	auto *harness = static_cast<Harness *>(user_data);
	harness->streamer.clear_calls();
	harness->coordinator.clear_calls();
	return G_SOURCE_CONTINUE;
}

// A store of this run's own with both view areas' positions, or null.
std::unique_ptr<groupstore::Store> make_store(std::string *dir, std::string *error)
{
	UniqueGError dir_error;
	char *made = g_dir_make_tmp("vantrel-bench-XXXXXX", GErrorOut(dir_error));
	if (!made) {
		*error = dir_error->message;
		return nullptr;
	}
	*dir = made;
	g_free(made);
	std::unique_ptr<groupstore::Store> store = groupstore::Store::create(*dir + "/groups", error);
	if (!store)
		return nullptr;
	for (int view : { 1, 2 })
		if (!store->publish("PTZ_POSITION_IS" + std::to_string(view),
				    { groupstore::int_member("ZOOM_QUELM", 5000),
				      groupstore::float_member("TILT_DEG", -12.5F),
				      groupstore::float_member("PAN_DEG", 45.0F) },
				    error))
			return nullptr;
	return store;
}

} // namespace

int main(int argc, char **argv)
{
	int first = 1;
	if (first < argc && std::string(argv[first]) == "--")
		++first;
	if (first >= argc) {
		std::fprintf(stderr, "usage: %s [--] COMMAND [ARGS...]\n", argv[0]);
		return 2;
	}

	// The bus and the environment come first: setenv is safe only before
	// the services' connections start GDBus's worker thread.
	bus::PrivateBus bus;
	std::string error;
	if (!bus.start(&error)) {
		std::fprintf(stderr, "vantrel-bench-bus: %s\n", error.c_str());
		return 1;
	}
	bus.export_as_system_bus();
	setenv("VANTREL_BENCH_BUS", bus.address().c_str(), 1);
	std::string store_dir;
	std::unique_ptr<groupstore::Store> store = make_store(&store_dir, &error);
	if (!store) {
		std::fprintf(stderr, "vantrel-bench-bus: group store: %s\n", error.c_str());
		if (!store_dir.empty())
			rmdir(store_dir.c_str());
		return 1;
	}
	setenv("VANTREL_GROUP_STORE", store->path().c_str(), 1);
	// The store's file and folder go however this ends.
	struct StoreRemover {
		std::unique_ptr<groupstore::Store> &store;
		const std::string &dir;
		~StoreRemover()
		{
			const std::string path = store->path();
			store.reset();
			unlink(path.c_str());
			rmdir(dir.c_str());
		}
	} remover { store, store_dir };

	Harness harness;
	harness.loop.reset(g_main_loop_new(nullptr, FALSE));
	if (!harness.streamer.start(bus.address(), &error)
	    || !harness.coordinator.start(bus.address(), &error)) {
		std::fprintf(stderr, "vantrel-bench-bus: %s\n", error.c_str());
		return 1;
	}

	std::vector<char *> command(argv + first, argv + argc);
	command.push_back(nullptr);
	UniqueGError spawn_error;
	if (!g_spawn_async(nullptr, command.data(), nullptr,
			   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD
						    | G_SPAWN_CHILD_INHERITS_STDIN),
			   nullptr, nullptr, &harness.child, GErrorOut(spawn_error))) {
		std::fprintf(stderr, "vantrel-bench-bus: %s\n", spawn_error->message);
		return 1;
	}

	g_child_watch_add(harness.child, on_child_exit, &harness);
	g_unix_signal_add(SIGINT, forward_signal, &harness);
	g_unix_signal_add(SIGTERM, forward_signal, &harness);
	g_timeout_add(CLEAR_RECORDS_MS, clear_records, &harness);
	g_main_loop_run(harness.loop.get());

	harness.coordinator.stop();
	harness.streamer.stop();
	harness.loop.reset();
	bus.stop();
	return harness.status;
}
