// vantrel_host.cpp - vantrel-host: runs Lua 5.4 scripts against libvantrel.so on a workstation
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <syslog.h>
#include <unistd.h>

#include <gio/gio.h>
#include <lua.hpp>

#include "bus_keeper.h"
#include "camera_description.h"
#include "camera_standins.h"
#include "continuous_moves.h"
#include "exit_watch.h"
#include "file_layout.h"
#include "glib_ptr.h"
#include "group_store_attach.h"
#include "lua_host.h"
#include "lua_runner.h"
#include "main_context.h"
#include "module_loader.h"
#include "prompt.h"
#include "trace.h"

using namespace vantrel::luahost;

namespace {

// Turns the command line into an Options, sets up the signal watch, camera values, group store,
// Lua state and module in that order, then runs the Lua code and tears everything down. A setup
// step that fails ends the host with status 1 before any Lua code runs. The file-level session
// points at main's objects so that the same stop-and-unload step serves both the normal end and an
// exit() from inside a script. Teardown order matters: Lua closes first, moving view areas are
// stopped next, and the module is closed after the main context has been pumped.
const char *const PROGRAM = "vantrel-host";

void usage(FILE *out)
{
	const FileLayout layout = file_layout(executable_dir());
	std::string modules;
	// Each path goes on its own line, indented to line up with the option descriptions in the text
	// below.
	for (const std::string &path : layout.module_paths)
		modules += "\n                        " + path;
	std::fprintf(
		out,
		"usage: %s [options] [script.lua [args...]]\n"
		"Runs a Lua 5.4 script (or a prompt) with the functions of libvantrel.so.\n"
		"\n"
		"  --module PATH       module file to load (default: the first of%s)\n"
		"  --camera FILE       camera description for the resolution and parameter\n"
		"                      stand-ins (default: the example camera,\n"
		"                        %s)\n"
		"  --group-store PATH  group store file to read positions from, read once it\n"
		"                      is there (default: $VANTREL_GROUP_STORE, else\n"
		"                      $XDG_RUNTIME_DIR/vantrel-groups, else\n"
		"                      /dev/shm/vantrel-<uid>/groups)\n"
		"  --bus ADDRESS       D-Bus address used as the system bus\n"
		"                      (sets DBUS_SYSTEM_BUS_ADDRESS)\n"
		"  --no-stop-on-exit   leave view areas moving when the script ends (by\n"
		"                      default each one whose last move was continuous gets a\n"
		"                      stop before the module is unloaded)\n"
		"  -e CHUNK            run the Lua chunk\n"
		"  -l NAME             require library NAME into the global NAME\n"
		"  -i                  enter the prompt after running the script\n"
		"  -v                  show the version, then go on\n"
		"  --                  stop handling options\n"
		"  -                   run standard input as the script\n"
		"  -h, --help          show this help\n"
		"  --version           show the version\n"
		"\n"
		"Without a script, the prompt runs when standard input is a terminal, else\n"
		"standard input is run as the script. LUA_INIT is run first, as by lua.\n"
		"Ctrl-C (SIGINT) raises \"interrupted!\" in the script; SIGTERM, SIGHUP and a\n"
		"second SIGINT end it; a signal while view areas are being stopped ends the\n"
		"host at once. VANTREL_HOST_TRACE=1 traces the calls of the module's entry\n"
		"points on standard error.\n",
		PROGRAM, modules.c_str(), layout.example_camera.c_str());
}

void print_version()
{
	std::printf("%s %s (%s)\n", PROGRAM, VANTREL_VERSION, LUA_RELEASE);
	std::fflush(stdout);
}

void error(const std::string &text)
{
	std::fprintf(stderr, "%s: %s\n", PROGRAM, text.c_str());
}

struct Action {
	char kind; // 'e' or 'l'
	std::string value;
};

struct Options {
	std::string module;
	std::string camera;
	std::string group_store;
	// Kept apart from the string because a store named by the user is treated more strictly than
	// the default one, see attach_group_store().
	bool group_store_given = false;
	std::string bus;
	// Run in command-line order, so -l and -e can be mixed and a later chunk can use a library
	// required before it.
	std::vector<Action> actions;
	bool stop_on_exit = true;
	bool interactive = false;
	bool version = false;
	size_t script = 0; // index in argv; argv.size() when there is none
};

// Parses what comes before the script. 0: go on; otherwise the exit status.
int parse(const std::vector<std::string> &argv, Options *options)
{
	size_t i = 1;
	// Takes the value from the same argument for long options (--bus=a=b gives "a=b", split at the
	// first '=') or else from the next argument, moving i onto it so that the loop does not read
	// it as an option. Short options never split at '=', since a Lua chunk may contain one.
	auto value = [&](const std::string &option, std::string *out) {
		const size_t equals = argv[i].find('=');
		if (option.size() > 2 && option[1] == '-' && equals != std::string::npos) {
			*out = argv[i].substr(equals + 1);
			return true;
		}
		if (i + 1 >= argv.size()) {
			error("option '" + option + "' needs an argument");
			return false;
		}
		*out = argv[++i];
		return true;
	};

	for (; i < argv.size(); i++) {
		const std::string &arg = argv[i];
		if (arg.empty() || arg[0] != '-' || arg == "-")
			break;
		if (arg == "--") {
			// Steps over the "--" itself, so that a script whose name begins with '-' can follow:
			// for "-- -x.lua" the script index becomes 2.
			i++;
			break;
		}

		// Without a '=' find() gives npos and the whole argument is kept. Only options that take a
		// value are matched on this shortened form; flags are matched on arg, so "--version=1" is
		// unrecognized.
		const std::string option = arg.substr(0, arg.find('='));
		if (option == "--module") {
			if (!value(option, &options->module))
				return 1;
		} else if (option == "--camera") {
			if (!value(option, &options->camera))
				return 1;
		} else if (option == "--group-store") {
			if (!value(option, &options->group_store))
				return 1;
			options->group_store_given = true;
		} else if (option == "--bus") {
			if (!value(option, &options->bus))
				return 1;
		} else if (arg == "--no-stop-on-exit") {
			options->stop_on_exit = false;
		} else if (arg == "-e" || arg == "-l") {
			std::string chunk;
			if (!value(arg, &chunk))
				return 1;
			// arg still refers to the option, though value() has moved i on to the chunk, so
			// arg[1] is 'e' or 'l'.
			options->actions.push_back({ arg[1], chunk });
		} else if (arg.size() > 2
			   && (arg.compare(0, 2, "-e") == 0 || arg.compare(0, 2, "-l") == 0)) {
			options->actions.push_back({ arg[1], arg.substr(2) });
		} else if (arg == "-i") {
			options->interactive = true;
		} else if (arg == "-v") {
			options->version = true;
		} else if (arg == "-h" || arg == "--help") {
			usage(stdout);
			// Negative means the request is already answered; main() turns it into exit status 0.
			return -1;
		} else if (arg == "--version") {
			print_version();
			return -1;
		} else {
			error("unrecognized option '" + arg + "'");
			usage(stderr);
			return 1;
		}
	}
	options->script = i;
	return 0;
}

bool file_exists(const std::string &path)
{
	// Tests existence only; a file that is there but cannot be read still counts as found.
	return access(path.c_str(), F_OK) == 0;
}

bool choose_module(const FileLayout &layout, Options *options)
{
	// A path given with --module is not looked up here; if it is bad, Module::open() reports it in
	// main().
	if (!options->module.empty())
		return true;
	for (const std::string &path : layout.module_paths) {
		if (file_exists(path)) {
			options->module = path;
			return true;
		}
	}
	std::string looked;
	for (const std::string &path : layout.module_paths)
		looked += "\n  " + path;
	error("no module found; looked for" + looked + "\nuse --module PATH");
	return false;
}

bool configure_camera(const FileLayout &layout, const Options &options)
{
	std::string path = options.camera;
	if (path.empty()) {
		if (!file_exists(layout.example_camera)) {
			error("no --camera given and no example camera description at "
			      + layout.example_camera + ": every resolution and parameter fails");
			// Not fatal: scripts that need no resolution or parameter can still run. Only a
			// description that fails to load stops the host.
			return true;
		}
		path = layout.example_camera;
		error("no --camera given: using the example camera description " + path);
	}
	vantrel::description::CameraDescription camera;
	std::string why;
	if (!vantrel::description::load(path, &camera, &why)) {
		error(why);
		return false;
	}
	vantrel::standin::apply_description(camera);
	return true;
}

// Whether a name has an owner on a bus: true or false, or the reason it could not be asked.
bool has_owner(GDBusConnection *bus, const char *name, std::string *why)
{
	vantrel::UniqueGError error;
	vantrel::UniqueGVariant reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus",
		"/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
		g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
		nullptr, vantrel::GErrorOut(error)));
	if (!reply) {
		*why = error ? error->message : "no reply";
		return false;
	}
	gboolean owned = FALSE;
	g_variant_get(reply.get(), "(b)", &owned);
	return owned;
}

// The bus names of the simulator, and of the service that takes moves on a camera or on it.
constexpr const char *SIMULATOR_NAME = "org.vantrel.Simulator";
constexpr const char *COORDINATOR_NAME = "com.vorlin.PTZ.Coordinator";

// Who is on the system bus, for a position read from a store nobody has made: on a
// connection of its own, so that the shared one the module uses is left alone.
std::string bus_note()
{
	const char *env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
	const std::string address =
		env && *env ? env : "unix:path=/var/run/dbus/system_bus_socket";
	const std::string lead = "system bus " + address + ": ";
	vantrel::UniqueGError error;
	vantrel::UniqueOwnConnection bus(g_dbus_connection_new_for_address_sync(address.c_str(),
		GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
				     | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
		nullptr, nullptr, vantrel::GErrorOut(error)));
	if (!bus)
		return lead + "not reachable (" + (error ? error->message : "no connection")
		       + "), so no simulator runs on it";
	std::string why;
	const bool simulator = has_owner(bus.get(), SIMULATOR_NAME, &why);
	const bool coordinator = why.empty() && has_owner(bus.get(), COORDINATOR_NAME, &why);
	if (!why.empty())
		return lead + "cannot tell who is on it (" + why + ")";
	if (simulator)
		return lead + "a simulator (" + SIMULATOR_NAME + ") is on it, publishing its "
		       "positions into another store: give vantrel-host the --group-store it was given";
	return lead + "no simulator (" + SIMULATOR_NAME + ") is on it"
	       + (coordinator ? std::string(", but a PTZ coordinator (") + COORDINATOR_NAME
				      + ") is: it takes moves, and no one publishes positions"
			      : std::string(", nor a PTZ coordinator (") + COORDINATOR_NAME + ")");
}

// A store that is not there yet (the simulator starts later) is read once it
// appears; one that is there but refused stops the host when it was named.
// A position read from a store nobody has made says who is on the bus.
bool attach_group_store(Options *options)
{
	vantrel::groupstore::set_missing_note(bus_note);
	std::string path = options->group_store;
	bool named = options->group_store_given;
	if (!named) {
		const char *env = std::getenv("VANTREL_GROUP_STORE");
		named = env && *env;
		path = named ? env : vantrel::groupstore::default_path();
	}

	std::string why;
	bool waiting = false;
	if (!vantrel::groupstore::attach_when_present(path, &waiting, &why)) {
		error("group store " + why);
		return !named;
	}
	if (waiting && named)
		error("group store " + path
		      + " is not there yet: positions are read once it appears");
	trace("group store %s %s", path.c_str(), waiting ? "awaited" : "attached");
	return true;
}

bool run_script_file(lua_State *L, const char *path)
{
	return run_script(L, path, {});
}

// What the end of a run needs, also at an exit through os.exit() or exit().
struct Session {
	LuaHost *host = nullptr;
	Module *module = nullptr;
	ContinuousMoves *moves = nullptr;
	ExitWatch *watch = nullptr;
	bool stop_on_exit = true;
};
// At file level because a handler registered with atexit() gets no arguments. Its pointers are to
// locals of main(), which exit() leaves undestroyed and which a return from main() would not, so
// main() empties it before returning.
Session session;

// Each view area left in a continuous move gets a stop, then the module goes.
void stop_and_unload()
{
	// Makes a second call harmless: after the normal teardown session is empty, and the exit
	// handler returns here.
	if (!session.module || !session.module->is_open())
		return;
	session.watch->begin_cleanup();
	if (session.stop_on_exit) {
		// On the normal path the Lua state is already closed by now, but the environment is still
		// used, so the LuaHost object itself must outlive this call.
		const auto stops
			= session.moves->stop_all(session.host->environment(), [](int32_t view) {
				  error("view area " + std::to_string(view)
					+ " was left in a continuous move: sending it a stop");
			  });
		for (const ContinuousMoves::Stop &stop : stops) {
			// A failed stop is reported and the loop goes on, so one bad view area does not hide
			// the others, and the unload still happens.
			if (!stop.sent)
				error("the stop of view area " + std::to_string(stop.view)
				      + " could not be sent: " + stop.error);
		}
	} else {
		for (int32_t view : session.moves->moving())
			error("view area " + std::to_string(view)
			      + " is left in a continuous move (--no-stop-on-exit)");
	}
	session.module->unload();
}

void stop_and_unload_at_exit()
{
	stop_and_unload();
}

bool ending()
{
	return ExitWatch::ending_signal() != 0;
}

// Runs the -e and -l actions, the script and the prompt, as the lua program does.
bool run_lua(lua_State *L, const std::vector<std::string> &argv, const Options &options)
{
	create_arg_table(L, argv, options.script);

	// LUA_INIT_5_4 or LUA_INIT: a chunk, or @file, run first, as lua does.
	const char *init_name = "=LUA_INIT_5_4";
	const char *init = std::getenv("LUA_INIT_5_4");
	// The versioned variable wins whenever it is set, even to an empty string; LUA_INIT is then
	// not looked at.
	if (!init) {
		init_name = "=LUA_INIT";
		init = std::getenv("LUA_INIT");
	}
	if (init
	    && !(init[0] == '@' ? run_script_file(L, init + 1) : run_string(L, init, init_name)))
		return false;

	for (const Action &action : options.actions) {
		const bool ok = action.kind == 'e' ? run_string(L, action.value, "=(command line)")
						   : run_require(L, action.value);
		if (!ok)
			return false;
	}
	// A signal can arrive while a chunk still finishes successfully, so success alone is not
	// enough to go on to the script.
	if (ending())
		return false;

	const bool has_script = options.script < argv.size();
	if (has_script) {
		// The script's own arguments start one past its name: for "vantrel-host -i a.lua x" the
		// script index is 2 and args holds just "x".
		const std::vector<std::string> args(
			argv.begin() + static_cast<long>(options.script) + 1, argv.end());
		if (!run_script(L, argv[options.script], args) || ending())
			return false;
	}

	if (options.interactive) {
		// With -v the version has already been printed by main().
		if (!options.version)
			print_version();
		run_prompt(L);
	} else if (!has_script && options.actions.empty() && !options.version) {
		if (isatty(STDIN_FILENO)) {
			print_version();
			run_prompt(L);
		} else {
			// Here a failing script gives a failure status, whereas an error at the prompt does
			// not, as run_prompt() returns nothing.
			return run_script(L, "-", {});
		}
	}
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	const std::vector<std::string> args(argv, argv + argc);
	Options options;
	const int parsed = parse(args, &options);
	if (parsed != 0)
		return parsed < 0 ? 0 : parsed;
	if (options.version)
		print_version();

	// Before anything starts GLib's threads: setenv is not thread-safe.
	if (!options.bus.empty())
		setenv("DBUS_SYSTEM_BUS_ADDRESS", options.bus.c_str(), 1);

	openlog(PROGRAM, LOG_PERROR, LOG_USER);
	set_program_name(PROGRAM);

	ContinuousMoves moves;
	ExitWatch watch(moves);
	std::string why;
	if (!watch.start(&why)) {
		error(why);
		return 1;
	}

	const FileLayout layout = file_layout(executable_dir());
	if (!configure_camera(layout, options) || !attach_group_store(&options)
	    || !choose_module(layout, &options))
		return 1;

	BusKeeper keeper;
	LuaHost host;
	if (!host.open(&why)) {
		error(why);
		return 1;
	}
	Environment &environment = host.environment();
	environment.set_bus_keeper(&keeper);
	environment.set_call_observer(&watch);
	watch.set_environment(&environment);

	Module module;
	if (!module.open(options.module, &why)) {
		error("refusing module: " + why);
		return 1;
	}
	session = { &host, &module, &moves, &watch, options.stop_on_exit };
	std::atexit(stop_and_unload_at_exit);

	int status = 0;
	if (!module.register_with(environment) || !host.publish()) {
		error("registration of " + options.module + " failed:");
		for (const std::string &fault : environment.faults())
			std::fprintf(stderr, "  %s\n", fault.c_str());
		error("the module is not run");
		status = 1;
	} else {
		moves.attach(environment);
		prepend_package_path(host.state(), layout.lua_dirs);
		status = ending() || !run_lua(host.state(), args, options) ? 1 : 0;
	}

	// Finalizers may still call the module, so Lua goes first; GDBus then
	// finishes what the released proxies left behind.
	watch.begin_cleanup();
	host.close();
	stop_and_unload();
	pump_main_context();
	keeper.release();
	pump_main_context();
	module.close();
	session = {};
	vantrel::groupstore::detach();
	closelog();
	if (const int signal_number = ExitWatch::ending_signal())
		watch.end_by_signal(signal_number);
	return status;
}
