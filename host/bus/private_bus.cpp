// private_bus.cpp - spawns and stops the private dbus-daemon
#include "private_bus.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glib/gstdio.h>

#include "glib_ptr.h"
#include "unique_fd.h"

namespace vantrel::bus {

namespace {

// Generous: a loaded 2-core machine may take a while to exec the daemon.
constexpr int READY_TIMEOUT_MS = 20000;
constexpr int TERM_TIMEOUT_MS = 5000;
// The fd number the daemon prints its address to.
constexpr int ADDRESS_FD = 3;

std::string errno_text(const char *what)
{
	return std::string(what) + ": " + g_strerror(errno);
}

std::string text_of(const UniqueGChars &text)
{
	return text ? text.get() : "";
}

std::string describe_status(int status)
{
	if (WIFEXITED(status))
		return "exited with status " + std::to_string(WEXITSTATUS(status));
	if (WIFSIGNALED(status))
		return std::string("killed by signal ") + std::to_string(WTERMSIG(status));
	return "stopped";
}

std::string make_config(const std::string &address)
{
	const std::string listen = text_of(UniqueGChars(g_markup_escape_text(address.c_str(), -1)));
	// A system bus in all but the user: no <user> (it would need root), no
	// <fork> (we wait for the process), no <servicedir> (nothing is activated;
	// a name is there only while its service owns it).
	return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
	       "1.0//EN\"\n"
	       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
	       "<busconfig>\n"
	       "  <type>system</type>\n"
	       "  <listen>"
		+ listen
		+ "</listen>\n"
		  "  <auth>EXTERNAL</auth>\n"
		  "  <policy context=\"default\">\n"
		  "    <allow user=\"*\"/>\n"
		  "    <allow own=\"*\"/>\n"
		  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
		  "    <allow receive_sender=\"*\"/>\n"
		  "    <allow send_type=\"method_call\"/>\n"
		  "    <allow send_type=\"signal\"/>\n"
		  "    <allow send_type=\"method_return\"/>\n"
		  "    <allow send_type=\"error\"/>\n"
		  "    <allow receive_type=\"method_call\"/>\n"
		  "    <allow receive_type=\"signal\"/>\n"
		  "    <allow receive_type=\"method_return\"/>\n"
		  "    <allow receive_type=\"error\"/>\n"
		  "    <allow eavesdrop=\"true\"/>\n"
		  "  </policy>\n"
		  "</busconfig>\n";
}

bool write_file(const std::string &path, const std::string &contents, std::string *error)
{
	UniqueGError gerror;
	if (!g_file_set_contents(path.c_str(), contents.data(),
				 static_cast<gssize>(contents.size()), GErrorOut(gerror))) {
		*error = std::string("could not write ") + path + ": " + gerror->message;
		return false;
	}
	return true;
}

// Reads one line from fd within timeout_ms. False on EOF, error or timeout.
bool read_line(int fd, int timeout_ms, std::string *line, std::string *error)
{
	const gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
	line->clear();
	for (;;) {
		const gint64 left_ms = (deadline - g_get_monotonic_time()) / 1000;
		if (left_ms <= 0) {
			*error = "timed out waiting for the daemon's address";
			return false;
		}
		struct pollfd pfd = { fd, POLLIN, 0 };
		const int ready = poll(&pfd, 1, static_cast<int>(left_ms));
		if (ready < 0) {
			if (errno == EINTR)
				continue;
			*error = errno_text("poll");
			return false;
		}
		if (ready == 0)
			continue;

		char buffer[256];
		const ssize_t n = read(fd, buffer, sizeof(buffer));
		if (n < 0) {
			if (errno == EINTR)
				continue;
			*error = errno_text("read");
			return false;
		}
		if (n == 0) {
			*error = "the daemon closed its address pipe";
			return false;
		}
		line->append(buffer, static_cast<size_t>(n));
		const size_t newline = line->find('\n');
		if (newline != std::string::npos) {
			line->resize(newline);
			return true;
		}
	}
}

// waitpid() within timeout_ms; true once the child is reaped (or not ours).
bool reap(pid_t pid, int timeout_ms, int *status)
{
	const gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
	for (;;) {
		const pid_t done = waitpid(pid, status, WNOHANG);
		if (done == pid)
			return true;
		if (done < 0 && errno != EINTR) {
			*status = 0;
			return true; // reaped elsewhere: gone all the same
		}
		if (g_get_monotonic_time() >= deadline)
			return false;
		struct timespec pause = { 0, 5 * 1000 * 1000 };
		nanosleep(&pause, nullptr);
	}
}

} // namespace

PrivateBus::PrivateBus() : pid_(-1)
{ }

PrivateBus::~PrivateBus()
{
	stop();
}

bool PrivateBus::start(std::string *error)
{
	std::string ignored;
	if (!error)
		error = &ignored;
	if (running())
		return true;

	std::string base = g_get_tmp_dir();
	// The socket path must fit sockaddr_un; a long TMPDIR falls back to /tmp.
	if (base.size() + sizeof("/vantrel-bus-XXXXXX/system_bus_socket")
	    > sizeof(sockaddr_un::sun_path))
		base = "/tmp";

	const std::string pattern = base + "/vantrel-bus-XXXXXX";
	std::vector<char> dir_template(pattern.c_str(), pattern.c_str() + pattern.size() + 1);
	if (!mkdtemp(dir_template.data())) {
		*error = errno_text("mkdtemp");
		return false;
	}
	directory_ = dir_template.data();
	config_path_ = directory_ + "/bus.conf";
	socket_path_ = directory_ + "/system_bus_socket";
	log_path_ = directory_ + "/daemon.log";
	address_ = "unix:path="
		+ text_of(UniqueGChars(g_dbus_address_escape_value(socket_path_.c_str())));

	if (!write_file(config_path_, make_config(address_), error) || !spawn(error)) {
		remove_directory();
		return false;
	}
	return true;
}

bool PrivateBus::spawn(std::string *error)
{
	const UniqueGChars found(g_find_program_in_path("dbus-daemon"));
	if (!found) {
		*error = "dbus-daemon not found in PATH (install the dbus package)";
		return false;
	}
	const std::string program = found.get();

	// Stale socket of a killed daemon: the new one binds the same path.
	g_unlink(socket_path_.c_str());

	// The daemon's own messages (such as its fd limit notice when run as
	// root) go to a log beside the socket, quoted when it fails to start.
	UniqueFd log(open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
	if (!log) {
		*error = errno_text("open daemon log");
		return false;
	}

	int fds[2];
	if (pipe2(fds, O_CLOEXEC) < 0) {
		*error = errno_text("pipe2");
		return false;
	}
	UniqueFd address_read(fds[0]);
	UniqueFd address_write(fds[1]);
	const int log_fd = log.get();

	// Everything the child needs is prepared here: after fork() in a
	// process with threads only async-signal-safe calls are allowed.
	const std::string config_arg = "--config-file=" + config_path_;
	const std::string print_arg = "--print-address=" + std::to_string(ADDRESS_FD);
	char *const argv[]
		= { const_cast<char *>(program.c_str()),   const_cast<char *>(config_arg.c_str()),
		    const_cast<char *>("--nofork"),        const_cast<char *>("--nopidfile"),
		    const_cast<char *>(print_arg.c_str()), nullptr };
	const pid_t parent = getpid();

	const pid_t child = fork();
	if (child < 0) {
		*error = errno_text("fork");
		return false;
	}
	if (child == 0) {
		// The daemon must not outlive a test run that crashed.
		prctl(PR_SET_PDEATHSIG, SIGTERM);
		if (getppid() != parent)
			_exit(127);
		const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
		if (null_fd >= 0) {
			dup2(null_fd, STDIN_FILENO);
			dup2(null_fd, STDOUT_FILENO);
		}
		dup2(log_fd, STDERR_FILENO);
		// dup2 clears close-on-exec on the copy; a pipe end that already is
		// ADDRESS_FD needs the flag cleared by hand.
		if (address_write.get() == ADDRESS_FD)
			fcntl(ADDRESS_FD, F_SETFD, 0);
		else if (dup2(address_write.get(), ADDRESS_FD) < 0)
			_exit(127);
		execv(argv[0], argv);
		_exit(127);
	}

	// The daemon holds its own copies: reading sees the end once it exits.
	address_write.reset();
	log.reset();
	pid_ = child;

	std::string line;
	std::string read_error;
	const bool ready = read_line(address_read.get(), READY_TIMEOUT_MS, &line, &read_error);
	address_read.reset();
	if (!ready) {
		terminate(SIGKILL);
		*error = "dbus-daemon did not start: " + read_error + daemon_log();
		return false;
	}

	// The daemon may still exit right after printing (a bad config is
	// reported before, so this is only a last check).
	int status = 0;
	if (waitpid(pid_, &status, WNOHANG) == pid_) {
		pid_ = -1;
		*error = "dbus-daemon " + describe_status(status) + daemon_log();
		return false;
	}
	return true;
}

void PrivateBus::terminate(int signal_number)
{
	if (pid_ <= 0)
		return;
	kill(pid_, signal_number);
	int status = 0;
	if (!reap(pid_, TERM_TIMEOUT_MS, &status)) {
		kill(pid_, SIGKILL);
		reap(pid_, TERM_TIMEOUT_MS, &status);
	}
	pid_ = -1;
}

bool PrivateBus::restart(std::string *error)
{
	std::string ignored;
	if (!error)
		error = &ignored;
	if (directory_.empty())
		return start(error);
	terminate(SIGTERM);
	return spawn(error);
}

void PrivateBus::kill_daemon()
{
	terminate(SIGKILL);
}

void PrivateBus::stop()
{
	terminate(SIGTERM);
	remove_directory();
}

void PrivateBus::remove_directory()
{
	if (directory_.empty())
		return;
	g_unlink(socket_path_.c_str());
	g_unlink(config_path_.c_str());
	g_unlink(log_path_.c_str());
	g_rmdir(directory_.c_str());
	directory_.clear();
	config_path_.clear();
	socket_path_.clear();
	log_path_.clear();
}

std::string PrivateBus::daemon_log() const
{
	gchar *contents = nullptr;
	if (!g_file_get_contents(log_path_.c_str(), &contents, nullptr, nullptr))
		return {};
	std::string text = text_of(UniqueGChars(contents));
	while (!text.empty() && text.back() == '\n')
		text.pop_back();
	return text.empty() ? text : " (daemon said: " + text + ")";
}

const std::string &PrivateBus::address() const
{
	return address_;
}

pid_t PrivateBus::pid() const
{
	return pid_;
}

void PrivateBus::export_as_system_bus() const
{
	setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

} // namespace vantrel::bus
