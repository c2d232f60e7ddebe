// exit_watch.h - SIGINT, SIGTERM and SIGHUP in vantrel-host, and the watchdog for a call that hangs
//
// SIGINT raises the catchable error "interrupted!" in the running chunk, as
// the lua program does, and ends a vantrel.sleep; at the prompt it cancels the
// line. SIGTERM, SIGHUP and a second SIGINT during one chunk end the script:
// an error is raised at every instruction until the chunk has unwound, so no
// pcall can keep it going, and the host then stops and unloads as at any other
// end. A signal while the host is stopping and unloading, or while the script
// is already being ended, ends the process at once.
//
// The module is single-threaded and its calls block: a call to a service that
// never answers holds the main thread for GDBus's timeout (25 s), and no other
// thread may call the module meanwhile, so nothing can be stopped or unloaded
// then. The watchdog thread ends the process itself when, after a signal, the
// main thread stays inside one module call for longer than a short grace,
// saying which call and which view areas may still be moving.
//
// A script may also be held in a slow C function other than the module's
// (io.read on a pipe, os.execute, a pathological string.find): no hook runs
// then. When, after a signal, the script has not come back to the host
// within the grace (an ending signal: the host has not begun to stop; a
// first SIGINT: the interrupt has not reached the script), or at a second
// signal, and the main thread is outside the module, the watchdog takes the
// module over: the main thread can no longer enter it (it waits at its next
// call), the watchdog sends the stops itself and ends the process by the
// signal. A signal while the watchdog sends them ends the process at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <lua.hpp>

#include "continuous_moves.h"
#include "environment.h"
#include "unique_fd.h"

namespace vantrel::luahost {

class ExitWatch : public CallObserver
{
public:
	// How long the main thread may stay inside a module call after a signal.
	static constexpr double GRACE_SECONDS = 0.5;

	explicit ExitWatch(ContinuousMoves &moves);
	// Stops the watchdog and puts the previous signal handlers back.
	~ExitWatch();

	ExitWatch(const ExitWatch &) = delete;
	ExitWatch &operator=(const ExitWatch &) = delete;

	// Installs the handlers (on the main thread: the one that runs Lua) and
	// starts the watchdog. One watch per process.
	bool start(std::string *error);

	// Passes the calls on to the moves, and keeps the call in progress.
	void call_started(const Function &function, const Argument *arguments, int count) override;
	void call_ended(const Function &function) override;

	// From now on the host is stopping and unloading: a signal ends it at once.
	void begin_cleanup();

	// The environment the module runs in, for the stops the watchdog sends.
	void set_environment(Environment *environment);

	// The signal that ends the run (SIGTERM, SIGHUP or a second SIGINT), or 0.
	static int ending_signal();
	// Stops the watchdog, flushes standard output and ends the process by
	// that signal with its default action, so the parent sees what ended it.
	[[noreturn]] void end_by_signal(int number);

private:
	struct Call {
		const Function *function = nullptr;
		int32_t view = 0;
		bool has_view = false;
		uint64_t number = 0;
		double started = 0.0;
	};

	void watch();
	[[noreturn]] void end_now(int number, const std::string &why);
	// Takes the module from the main thread when it is outside it; false when
	// it is inside a call (or there is no module to stop).
	bool take_over();
	[[noreturn]] void stop_and_end(int number, const std::string &why);
	void stop_watchdog();

	ContinuousMoves &moves_;
	// The handler's notes to the watchdog. Members, not globals: an exit()
	// from the script leaves them open under the running watchdog.
	UniqueFd wake_read_;
	UniqueFd wake_write_;
	std::thread watchdog_;
	bool started_ = false;

	Environment *environment_ = nullptr;

	std::mutex mutex_;
	Call call_;
	uint64_t calls_ = 0;
	bool taken_over_ = false; // the watchdog calls the module from now on
};

// For the code that runs chunks: a chunk runs on L from chunk_started() to
// chunk_ended(); signals reach it through a hook on L.
void chunk_started(lua_State *L);
void chunk_ended(lua_State *L);

// The prompt took a pending SIGINT as the cancel of its line.
void interrupt_handled();

} // namespace vantrel::luahost
