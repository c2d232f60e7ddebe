// camsim_main.cpp - vantrel-camsim: a simulated camera serving the streamer and PTZ coordinator on
// a bus
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <getopt.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include "analytics.h"
#include "call_record.h"
#include "camera_description.h"
#include "glib_ptr.h"
#include "group_store_shm.h"
#include "page_viewer.h"
#include "record_viewers.h"
#include "render.h"
#include "simulator.h"
#include "truth_record.h"

namespace {

const char USAGE[]
	= "Usage: vantrel-camsim --camera FILE [options]\n"
	  "\n"
	  "A simulated camera on a D-Bus bus: answers GetWidthHeight (com.vorlin.Streamer)\n"
	  "and Move (com.vorlin.PTZ.Coordinator) for the view areas of the camera\n"
	  "description, moves their heads and publishes PTZ_POSITION_IS<n> into the\n"
	  "shared group store. Stops on SIGINT or SIGTERM.\n"
	  "\n"
	  "Options:\n"
	  "  --camera FILE       camera description (see doc/camsim.md); required\n"
	  "  --bus ADDRESS       bus to serve on; default $DBUS_SYSTEM_BUS_ADDRESS.\n"
	  "                      With neither, it refuses to run rather than use the\n"
	  "                      machine's own system bus.\n"
	  "  --group-store PATH  group store file to create or take; default\n"
	  "                      $VANTREL_GROUP_STORE, else $XDG_RUNTIME_DIR/vantrel-groups,\n"
	  "                      else /dev/shm/vantrel-<uid>/groups (if another user\n"
	  "                      made that folder, one of this user's with a fresh name)\n"
	  "  --rate HZ           publish rate, 1 to 1000 (default 50)\n"
	  "  --record FILE       write every call answered, with its time, as JSON lines\n"
	  "  --truth FILE        write where every object and head is, each tick, as JSON lines\n"
	  "  --http [ADDRESS:]PORT  serve the view areas' pictures over HTTP: MJPEG at\n"
	  "                      /vorlin-cgi/mjpg/video.cgi?camera=N, /snapshot?camera=N,\n"
	  "                      and the live page at /; ADDRESS 127.0.0.1 unless given,\n"
	  "                      PORT 0 picks a free one\n"
	  "  --fps N             frames per second of the MJPEG streams, 1 to 60 (default 15)\n"
	  "  --max-viewers N     open streams served at once, 1 to 64 (default 8)\n"
	  "  --help              show this text\n"
	  "  --version           show the version\n"
	  "\n"
	  "Exit status: 0 when stopped, 1 when it cannot run (or the store can no longer\n"
	  "be written), 2 for a usage error, 3 when stopped but the record or the truth\n"
	  "is incomplete.\n";
const char NOT_BUILT_NOTE[]
	= "\nThis build serves no pictures (built without libsoup): --http is refused.\n";

// Stopped normally, but a write to the record failed: calls are missing from it.
constexpr int STATUS_RECORD_INCOMPLETE = 3;

// Global because on_stop_signal() is registered without user data. It must exist before the signal
// sources can run and outlive them, since the handler uses it unchecked.
vantrel::UniqueGMainLoop main_loop;

gboolean on_stop_signal(gpointer)
{
	// GLib calls this from the main loop and not in signal context, so ordinary calls are allowed
	// here. Keeping the source leaves its id valid for g_source_remove() in main, and a second
	// Ctrl-C during the shutdown does not kill the process.
	g_main_loop_quit(main_loop.get());
	return G_SOURCE_CONTINUE;
}

// Above the tick's priority, so that a stop is never held up by a busy loop.
guint add_stop_signal(int number)
{
	// The default context keeps it until g_source_remove.
	const vantrel::GSourceRef source(g_unix_signal_source_new(number));
	// GLib runs lower numbers first. The null context below is the default one, the same that
	// main_loop is made with; on another context the handler would not run.
	g_source_set_priority(source.get(), G_PRIORITY_HIGH - 1);
	g_source_set_callback(source.get(), on_stop_signal, nullptr, nullptr);
	return g_source_attach(source.get(), nullptr);
}

int usage_error(const std::string &what)
{
	// Returns the exit status, so that main can report and leave in one statement.
	std::fprintf(stderr, "vantrel-camsim: %s\nTry 'vantrel-camsim --help'.\n", what.c_str());
	return 2;
}

// The whole of text a number from lo to hi.
bool whole_number(const char *text, double lo, double hi, double *out)
{
	char *end = nullptr;
	double v = std::strtod(text, &end);
	// Rejects text with no number, text with something after it ("50x") and values out of range.
	// The range test is negated so that NaN, which fails each comparison, is refused too.
	// Fractions such as 12.5 pass. On failure *out keeps its value, the default set by the caller.
	if (end == text || *end != '\0' || !(v >= lo && v <= hi))
		return false;
	*out = v;
	return true;
}

int store_error(const std::string &error)
{
	std::fprintf(stderr, "vantrel-camsim: group store %s\n", error.c_str());
	return 1;
}

// What the command line asks for.
struct Options {
	std::string bus, camera_path, store_path, record_path;
	double rate = 50.0;
	std::string truth_path;
	bool http = false;
	vantrel::scene::ListenAddress http_address;
	vantrel::scene::PictureOptions pictures;
};

// Reads the command line into *out: -1 to run, else the exit status (0 after
// --help or --version, 2 after a usage error, said on standard error).
int parse(int argc, char **argv, Options *out)
{
	enum {
		OPT_BUS = 1,
		OPT_CAMERA,
		OPT_STORE,
		OPT_RATE,
		OPT_RECORD,
		OPT_HELP,
		OPT_TRUTH,
		OPT_HTTP,
		OPT_FPS,
		OPT_MAX_VIEWERS,
		OPT_VERSION
	};
	static const option options[] = {
		{ "bus", required_argument, nullptr, OPT_BUS },
		{ "camera", required_argument, nullptr, OPT_CAMERA },
		{ "group-store", required_argument, nullptr, OPT_STORE },
		{ "rate", required_argument, nullptr, OPT_RATE },
		{ "record", required_argument, nullptr, OPT_RECORD },
		{ "help", no_argument, nullptr, OPT_HELP },
		{ "truth", required_argument, nullptr, OPT_TRUTH },
		{ "http", required_argument, nullptr, OPT_HTTP },
		{ "fps", required_argument, nullptr, OPT_FPS },
		{ "max-viewers", required_argument, nullptr, OPT_MAX_VIEWERS },
		{ "version", no_argument, nullptr, OPT_VERSION },
		{ nullptr, 0, nullptr, 0 },
	};

	std::string &bus = out->bus, &camera_path = out->camera_path, &store_path = out->store_path,
		    &record_path = out->record_path;
	double &rate = out->rate;
	std::string &truth_path = out->truth_path;
	bool &http = out->http;
	vantrel::scene::ListenAddress &http_address = out->http_address;
	vantrel::scene::PictureOptions &pictures = out->pictures;
	opterr = 0;
	int opt;
	while ((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
		switch (opt) {
		case OPT_BUS:
			bus = optarg;
			break;
		case OPT_CAMERA:
			camera_path = optarg;
			break;
		case OPT_STORE:
			store_path = optarg;
			break;
		case OPT_RATE: {
			if (!whole_number(optarg, 1, 1000, &rate))
				return usage_error(std::string("bad --rate '") + optarg
						   + "': expected a number from 1 to 1000");
			break;
		}
		case OPT_RECORD:
			record_path = optarg;
			break;
		case OPT_HELP:
			std::fputs(USAGE, stdout);
			if (!vantrel::camsim::PageViewer::BUILT)
				std::fputs(NOT_BUILT_NOTE, stdout);
			return 0;
		case OPT_VERSION:
			std::printf("vantrel-camsim %s\n", VANTREL_VERSION);
			return 0;
		case OPT_TRUTH:
			truth_path = optarg;
			break;
		case OPT_HTTP: {
			if (!vantrel::camsim::PageViewer::BUILT)
				return usage_error(std::string("--http: ")
						   + vantrel::camsim::PageViewer::NOT_BUILT);
			std::string why;
			if (!vantrel::scene::parse_listen_address(optarg, &http_address, &why))
				return usage_error(why);
			http = true;
			break;
		}
		case OPT_FPS:
			if (!whole_number(optarg, 1, 60, &pictures.fps))
				return usage_error(std::string("bad --fps '") + optarg
						   + "': expected a number from 1 to 60");
			break;
		case OPT_MAX_VIEWERS: {
			double n = 0;
			if (!whole_number(optarg, 1, 64, &n) || n != static_cast<size_t>(n))
				return usage_error(std::string("bad --max-viewers '") + optarg
						   + "': expected an integer from 1 to 64");
			pictures.max_viewers = static_cast<size_t>(n);
			break;
		}
		default:
			return usage_error(std::string("unknown or incomplete option '")
					   + argv[optind - 1] + "'");
		}
	}
	if (optind < argc)
		return usage_error(std::string("unexpected argument '") + argv[optind] + "'");
	if (camera_path.empty())
		return usage_error("no camera description: give --camera FILE");
	if (bus.empty()) {
		const char *env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
		if (env && *env)
			bus = env;
	}
	if (bus.empty())
		return usage_error("no bus: give --bus ADDRESS or set DBUS_SYSTEM_BUS_ADDRESS "
				   "(the machine's own system bus is never used by default)");
	return -1;
}

int serve(const Options &options, const vantrel::description::CameraDescription &camera,
	  const vantrel::scene::Backdrop *backdrop, const std::string &store_path);

// Loads what the options name and checks the store, then serves.
int run(Options options)
{
	const std::string &camera_path = options.camera_path;
	std::string &store_path = options.store_path;
	vantrel::description::CameraDescription camera;
	std::string error;
	if (!vantrel::description::load(camera_path, &camera, &error)) {
		std::fprintf(stderr, "vantrel-camsim: %s\n", error.c_str());
		return 1;
	}

	std::unique_ptr<vantrel::scene::Backdrop> backdrop;
	if (!camera.scene.backdrop.empty()) {
		backdrop = vantrel::scene::Backdrop::load(camera.scene, &error);
		if (!backdrop) {
			std::fprintf(stderr, "vantrel-camsim: %s:%d: %s\n", camera_path.c_str(),
				     camera.scene.backdrop_line, error.c_str());
			return 1;
		}
	}

	// The store is only looked at here: nothing of it changes before the bus
	// names are ours, so that a simulator that cannot run leaves the store of
	// one that runs alone.
	if (store_path.empty()) {
		const char *env = std::getenv("VANTREL_GROUP_STORE");
		store_path = env && *env ? env : "";
	}
	if (store_path.empty()) {
		store_path = vantrel::groupstore::default_path();
		const std::string dir = store_path.substr(0, store_path.rfind('/'));
		const char *runtime = std::getenv("XDG_RUNTIME_DIR");
		if (!vantrel::groupstore::make_private_dir(dir, &error)) {
			// Without a runtime directory the default one is in /dev/shm, where
			// anyone may have made it first: then one of the user's own, with a
			// fresh name (mkdtemp: 0700, never one that was there).
			std::string fresh = dir + "-XXXXXX";
			if ((runtime && *runtime == '/') || !mkdtemp(fresh.data()))
				return store_error(error);
			store_path = fresh + "/groups";
			std::fprintf(stderr,
				     "vantrel-camsim: group store %s; using %s instead (give it to "
				     "vantrel-host with --group-store)\n",
				     error.c_str(), store_path.c_str());
		}
	}
	if (!vantrel::groupstore::Store::check(store_path, &error))
		return store_error(error);

	const int status = serve(options, camera, backdrop.get(), store_path);
	backdrop.reset();
	vantrel::scene::release_drawing_caches();
	return status;
}

// The camera and its viewers on the bus until a stop signal, or until the store
// can no longer be written.
int serve(const Options &options, const vantrel::description::CameraDescription &camera,
	  const vantrel::scene::Backdrop *backdrop, const std::string &store_path)
{
	const std::string &bus = options.bus, &record_path = options.record_path,
			  &truth_path = options.truth_path;
	const bool http = options.http;
	std::string error;

	// A client gone mid-call must not end us through a write to its socket,
	// nor a record past the file size limit (that write fails instead).
	std::signal(SIGPIPE, SIG_IGN);
	std::signal(SIGXFSZ, SIG_IGN);
	main_loop.reset(g_main_loop_new(nullptr, FALSE));
	guint sigint = add_stop_signal(SIGINT);
	guint sigterm = add_stop_signal(SIGTERM);

	vantrel::camsim::CallRecord record;
	vantrel::camsim::TruthRecord truth;
	std::unique_ptr<vantrel::groupstore::Store> store;
	int status = 0;
	{
		vantrel::camsim::Simulator simulator(camera, options.rate);
		// The viewers, in the order they are told of a call and asked at a tick.
		vantrel::camsim::Analytics analytics(simulator);
		vantrel::camsim::TruthViewer truth_viewer(truth, camera, &analytics);
		vantrel::camsim::PageViewer page(simulator, &analytics, backdrop, options.rate,
						 options.pictures);
		vantrel::camsim::CallRecordViewer record_viewer(record);
		simulator.attach(analytics);
		simulator.serve(analytics.service());
		if (!truth_path.empty())
			simulator.attach(truth_viewer);
		if (http)
			simulator.attach(page);
		if (!record_path.empty())
			simulator.attach(record_viewer);
		simulator.set_failure_handler([&status](const std::string &why) {
			std::fprintf(stderr, "vantrel-camsim: %s; stopping\n", why.c_str());
			status = 1;
			g_main_loop_quit(main_loop.get());
		});
		if (!simulator.connect(bus, &error)
		    || (http && !page.start(options.http_address, &error))) {
			std::fprintf(stderr, "vantrel-camsim: %s\n", error.c_str());
			status = 1;
		} else if (!record_path.empty() && !record.open(record_path, &error)) {
			std::fprintf(stderr, "vantrel-camsim: cannot write the record: %s\n",
				     error.c_str());
			status = 1;
		} else if (!truth_path.empty() && !truth.open(truth_path, &error)) {
			std::fprintf(stderr, "vantrel-camsim: cannot write the truth: %s\n",
				     error.c_str());
			status = 1;
		} else if (!(store = vantrel::groupstore::Store::create(store_path, &error))) {
			status = store_error(error);
		} else if (!simulator.start(store.get(), &error)) {
			std::fprintf(stderr, "vantrel-camsim: %s\n", error.c_str());
			status = 1;
		} else {
			std::string pictures_at;
			if (http) {
				pictures_at = ", pictures at " + page.url() + "/";
				if (!page.local())
					std::fprintf(
						stderr,
						"vantrel-camsim: serving pictures on %s, not "
						"only to this machine: anyone who reaches it can "
						"watch\n",
						page.url().c_str());
			}
			std::printf(
				"vantrel-camsim: ready: %zu view area%s on %s, group store %s%s\n",
				camera.views.size(), camera.views.size() == 1 ? "" : "s",
				bus.c_str(), store->path().c_str(), pictures_at.c_str());
			std::fflush(stdout);
			g_main_loop_run(main_loop.get());
			std::printf("vantrel-camsim: stopping\n");
			std::fflush(stdout);
		}
		page.stop();
		simulator.stop();
	}

	g_source_remove(sigint);
	g_source_remove(sigterm);
	main_loop.reset();
	// The store file, the description and the record stay where the user put them.
	store.reset();
	record.close();
	truth.close();
	if (status == 0 && (record.failed() || truth.failed()))
		status = STATUS_RECORD_INCOMPLETE;
	return status;
}

} // namespace

int main(int argc, char **argv)
{
	Options options;
	const int status = parse(argc, argv, &options);
	return status >= 0 ? status : run(std::move(options));
}
