// private_bus.h - a dbus-daemon of our own, per test run, standing in for the camera's system bus
//
// The daemon runs as the current user with a configuration written for it:
// a "system" bus listening on a unix socket in a fresh temporary folder,
// EXTERNAL authentication, a policy that lets anyone own, send and receive
// anything, no user switch and no service activation. It never touches the
// machine's own system bus and needs no root.
//
// Not thread-safe. Start it, and export it, before any thread exists: setenv()
// races with every getenv() of other threads, and GLib reads
// DBUS_SYSTEM_BUS_ADDRESS when it first connects to the system bus.
#pragma once

#include <string>

#include <sys/types.h>

namespace vantrel::bus {

class PrivateBus
{
public:
	PrivateBus();
	~PrivateBus(); // stops the daemon

	PrivateBus(const PrivateBus &) = delete;
	PrivateBus &operator=(const PrivateBus &) = delete;

	// Makes the temporary folder and configuration, spawns dbus-daemon and
	// returns once it has printed its address (it accepts connections then).
	// False, with a message, if the daemon could not be started; calling it
	// on a running bus does nothing.
	bool start(std::string *error);

	// Stops the daemon (if it still runs) and starts it again at the same
	// address. Clients connected before see their connection closed.
	bool restart(std::string *error);

	// SIGKILL, as a crash would: the socket file stays, nothing restarts.
	void kill_daemon();

	// SIGTERM and waitpid (SIGKILL after a few seconds), then removes the
	// temporary folder. start() may be called again afterwards, at a new address.
	void stop();

	// "unix:path=<folder>/system_bus_socket"; stays the same over restart().
	// Empty before the first start().
	const std::string &address() const;

	// The daemon's process id, -1 when none runs.
	pid_t pid() const;

	bool running() const { return pid_ > 0; }

	// setenv("DBUS_SYSTEM_BUS_ADDRESS", address()); call before any thread.
	void export_as_system_bus() const;

	// The temporary folder holding the socket and the configuration.
	const std::string &directory() const { return directory_; }

private:
	bool spawn(std::string *error);
	void terminate(int signal_number);
	void remove_directory();
	std::string daemon_log() const; // " (daemon said: ...)" or empty

	std::string directory_;
	std::string config_path_;
	std::string socket_path_;
	std::string log_path_;
	std::string address_;
	pid_t pid_;
};

} // namespace vantrel::bus
