// exit_watch.cpp - signal handlers that end scripts through Lua hooks, and the watchdog thread
#include "exit_watch.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "main_context.h"

namespace vantrel::luahost {

namespace {

const int HANDLED[] = { SIGINT, SIGTERM, SIGHUP };
constexpr int HANDLED_COUNT = 3;

// What the handler tells the watchdog, one byte per signal: the number, and
// whether the process is to end at once. 0 asks the watchdog to stop.
constexpr unsigned char END_NOW = 0x80;
constexpr unsigned char QUIT = 0;

// Shared with the handler: lock-free atomics and sig_atomic_t only.
std::atomic<lua_State *> chunk_state { nullptr };
volatile std::sig_atomic_t cleaning_up = 0;
volatile std::sig_atomic_t ending = 0;              // the signal that ends the script
volatile std::sig_atomic_t sigint_seen = 0;         // during this chunk, or at the prompt
volatile std::sig_atomic_t interrupt_delivered = 0; // the hook raised it in the chunk
volatile std::sig_atomic_t watchdog_stopping = 0;   // the watchdog sends the stops
int wake_fd = -1;                                   // write end of the watchdog's pipe
pthread_t main_thread;

ExitWatch *the_watch = nullptr;
struct sigaction previous[HANDLED_COUNT];

const char *signal_name(int number)
{
	switch (number) {
	case SIGINT:
		return "SIGINT";
	case SIGTERM:
		return "SIGTERM";
	case SIGHUP:
		return "SIGHUP";
	default:
		return "a signal";
	}
}

double now_seconds()
{
	return monotonic_seconds();
}

void interrupt_hook(lua_State *L, lua_Debug *)
{
	lua_sethook(L, nullptr, 0, 0);
	interrupt_delivered = 1;
	// Delivered: a script that catches it may sleep again.
	clear_interrupt();
	luaL_error(L, "interrupted!");
}

// Stays set: every instruction raises until the chunk has unwound. Count
// events only, so that the traceback's C message handler runs in peace.
void end_hook(lua_State *L, lua_Debug *)
{
	const int number = ending;
	luaL_error(L, number == SIGINT ? "ended by a second SIGINT" : "ended by %s",
		   signal_name(number));
}

void hook_for_end(lua_State *L)
{
	lua_sethook(L, end_hook, LUA_MASKCOUNT, 1);
}

void hook_for_interrupt(lua_State *L)
{
	lua_sethook(L, interrupt_hook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT,
		    1);
}

[[noreturn]] void die_by(int number);

void on_signal(int number)
{
	// GLib's threads may take a process-wide signal: the hooks belong to the
	// thread that runs Lua.
	if (!pthread_equal(pthread_self(), main_thread)) {
		pthread_kill(main_thread, number);
		return;
	}
	const int saved_errno = errno;
	if (watchdog_stopping) {
		static const char text[]
			= "vantrel-host: a signal while the stops are sent: ending at once\n";
		if (write(STDERR_FILENO, text, sizeof(text) - 1) < 0) { }
		die_by(number);
	}
	unsigned char note = static_cast<unsigned char>(number);
	lua_State *L = chunk_state.load();
	if (cleaning_up || ending) {
		note |= END_NOW;
	} else if (number == SIGINT && !sigint_seen) {
		sigint_seen = 1;
		interrupt_delivered = 0;
		request_interrupt();
		if (L)
			hook_for_interrupt(L);
	} else {
		ending = number;
		request_interrupt();
		if (L)
			hook_for_end(L);
	}
	if (wake_fd >= 0 && write(wake_fd, &note, 1) < 0) { }
	errno = saved_errno;
}

void say(const std::string &text)
{
	const std::string line = "vantrel-host: " + text + "\n";
	size_t done = 0;
	while (done < line.size()) {
		const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		done += static_cast<size_t>(n);
	}
}

[[noreturn]] void die_by(int number)
{
	struct sigaction action = {};
	action.sa_handler = SIG_DFL;
	sigemptyset(&action.sa_mask);
	sigaction(number, &action, nullptr);
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, number);
	pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
	kill(getpid(), number);
	// The signal ends the process as soon as it is delivered; should it not
	// be, the exit status says the same.
	struct timespec pause = { 1, 0 };
	nanosleep(&pause, nullptr);
	_exit(128 + number);
}

} // namespace

ExitWatch::ExitWatch(ContinuousMoves &moves) : moves_(moves)
{ }

ExitWatch::~ExitWatch()
{
	if (!started_)
		return;
	stop_watchdog();
	for (int i = 0; i < HANDLED_COUNT; i++)
		sigaction(HANDLED[i], &previous[i], nullptr);
	wake_fd = -1;
	the_watch = nullptr;
}

bool ExitWatch::start(std::string *error)
{
	if (the_watch) {
		*error = "a signal watch is already running";
		return false;
	}
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0) {
		*error = std::string("cannot make the watchdog's pipe: ") + std::strerror(errno);
		return false;
	}
	wake_read_.reset(fds[0]);
	wake_write_.reset(fds[1]);
	wake_fd = wake_write_.get();
	main_thread = pthread_self();
	the_watch = this;

	// The watchdog never takes the signals: they go to the main thread.
	sigset_t handled, old;
	sigemptyset(&handled);
	for (int number : HANDLED)
		sigaddset(&handled, number);
	pthread_sigmask(SIG_BLOCK, &handled, &old);
	try {
		watchdog_ = std::thread(&ExitWatch::watch, this);
	} catch (const std::system_error &e) {
		pthread_sigmask(SIG_SETMASK, &old, nullptr);
		*error = std::string("cannot start the watchdog: ") + e.what();
		the_watch = nullptr;
		wake_fd = -1;
		return false;
	}
	pthread_sigmask(SIG_SETMASK, &old, nullptr);

	struct sigaction action = {};
	action.sa_handler = on_signal;
	sigemptyset(&action.sa_mask);
	for (int number : HANDLED)
		sigaddset(&action.sa_mask, number);
	action.sa_flags = SA_RESTART;
	for (int i = 0; i < HANDLED_COUNT; i++) {
		sigaction(HANDLED[i], nullptr, &previous[i]);
		// Started by nohup: a hangup is not meant to end it.
		if (HANDLED[i] == SIGHUP && previous[i].sa_handler == SIG_IGN)
			continue;
		sigaction(HANDLED[i], &action, nullptr);
	}
	started_ = true;
	return true;
}

void ExitWatch::stop_watchdog()
{
	if (!watchdog_.joinable())
		return;
	const unsigned char quit = QUIT;
	if (write(wake_write_.get(), &quit, 1) < 0) { }
	watchdog_.join();
}

void ExitWatch::call_started(const Function &function, const Argument *arguments, int count)
{
	{
		std::unique_lock<std::mutex> lock(mutex_);
		// The watchdog has the module and is about to end the process: the
		// main thread waits for that instead of entering the module.
		if (taken_over_ && pthread_equal(pthread_self(), main_thread)) {
			lock.unlock();
			for (;;)
				pause();
		}
	}
	moves_.call_started(function, arguments, count);
	std::lock_guard<std::mutex> lock(mutex_);
	if (taken_over_)
		return; // a stop the watchdog sends
	call_.function = &function;
	call_.has_view = count > 0 && function.parameters[0].kind == Type::Kind::Int;
	call_.view = call_.has_view ? arguments[0].word : 0;
	call_.number = ++calls_;
	call_.started = now_seconds();
}

void ExitWatch::call_ended(const Function &function)
{
	moves_.call_ended(function);
	std::lock_guard<std::mutex> lock(mutex_);
	if (!taken_over_)
		call_.function = nullptr;
}

void ExitWatch::set_environment(Environment *environment)
{
	std::lock_guard<std::mutex> lock(mutex_);
	environment_ = environment;
}

bool ExitWatch::take_over()
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (call_.function || !environment_)
		return false;
	taken_over_ = true;
	return true;
}

void ExitWatch::stop_and_end(int number, const std::string &why)
{
	watchdog_stopping = 1;
	say(std::string(signal_name(number)) + ": " + why);
	const auto stops = moves_.stop_all(*environment_, [](int32_t view) {
		say("view area " + std::to_string(view)
		    + " was left in a continuous move: sending it a stop");
	});
	for (const ContinuousMoves::Stop &stop : stops)
		if (!stop.sent)
			say("the stop of view area " + std::to_string(stop.view)
			    + " could not be sent: " + stop.error);
	// What the script printed, unless the main thread holds standard output
	// (as it holds the stream it is blocked reading).
	if (ftrylockfile(stdout) == 0) {
		fflush_unlocked(stdout);
		funlockfile(stdout);
	}
	die_by(number);
}

void ExitWatch::begin_cleanup()
{
	cleaning_up = 1;
}

int ExitWatch::ending_signal()
{
	return ending;
}

void ExitWatch::end_by_signal(int number)
{
	stop_watchdog();
	std::fflush(nullptr);
	die_by(number);
}

void ExitWatch::end_now(int number, const std::string &why)
{
	say(std::string(signal_name(number)) + ": " + why);
	for (int32_t view : moves_.moving())
		say("view area " + std::to_string(view) + " may still be moving");
	die_by(number);
}

void ExitWatch::watch()
{
	int number = 0;
	double signalled_at = 0.0;
	uint64_t watched_call = 0; // the call in progress at the first SIGINT
	bool watching = false;

	for (;;) {
		struct pollfd wake = { wake_read_.get(), POLLIN, 0 };
		const int timeout_ms = watching ? 50 : -1;
		if (poll(&wake, 1, timeout_ms) > 0) {
			unsigned char notes[16];
			const ssize_t count = read(wake_read_.get(), notes, sizeof(notes));
			for (ssize_t i = 0; i < count; i++) {
				if (notes[i] == QUIT)
					return;
				const int signal_number = notes[i] & ~END_NOW;
				if ((notes[i] & END_NOW) && !cleaning_up && take_over())
					stop_and_end(signal_number,
						     "received again: sending the stops, then "
						     "ending");
				if (notes[i] & END_NOW)
					end_now(signal_number,
						cleaning_up
							? "received while stopping: ending at once"
							: "received again: ending at once");
				number = signal_number;
				signalled_at = now_seconds();
				watching = true;
				std::lock_guard<std::mutex> lock(mutex_);
				watched_call = call_.function ? call_.number : 0;
			}
		}
		if (!watching)
			continue;

		Call call;
		{
			std::lock_guard<std::mutex> lock(mutex_);
			call = call_;
		}
		// Held outside the module, in a C function no hook interrupts.
		const bool unheard
			= ending ? !cleaning_up : chunk_state.load() && !interrupt_delivered;
		if (!call.function && unheard && now_seconds() - signalled_at >= GRACE_SECONDS
		    && take_over()) {
			char text[128];
			std::snprintf(text, sizeof(text),
				      "the script has not come back to the host after %.1f s (it "
				      "is held outside the module): sending the stops from here",
				      GRACE_SECONDS);
			stop_and_end(number, text);
		}
		if (!call.function || !(ending || call.number == watched_call))
			continue;
		const double since = call.started > signalled_at ? call.started : signalled_at;
		const double waited = now_seconds() - since;
		if (waited < GRACE_SECONDS)
			continue;
		char text[64];
		std::snprintf(text, sizeof(text), "%.1f s", now_seconds() - call.started);
		std::string what = call.function->lua_name;
		if (call.has_view)
			what += "(" + std::to_string(call.view)
				+ (call.function->parameters.size() > 1 ? ", ...)" : ")");
		end_now(number,
			what + " has not returned after " + text
				+ " (its service does not answer): ending without the stop and "
				  "unload of the module");
	}
}

void chunk_started(lua_State *L)
{
	chunk_state.store(L);
	if (ending)
		hook_for_end(L);
	else if (interrupt_requested())
		hook_for_interrupt(L);
}

void chunk_ended(lua_State *L)
{
	chunk_state.store(nullptr);
	lua_sethook(L, nullptr, 0, 0);
	sigint_seen = 0;
}

void interrupt_handled()
{
	clear_interrupt();
	sigint_seen = 0;
}

} // namespace vantrel::luahost
