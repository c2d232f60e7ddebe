// program_run.h - a program a Lua test starts, with its output in files and its end awaited
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vantrel::test {

// Generous: a loaded machine with sanitizers may be slow to start a process.
constexpr std::chrono::seconds PROGRAM_TIMEOUT { 120 };

class ProgramRun
{
public:
	// A program still running is killed.
	~ProgramRun();

	// Starts argv (argv[0] a path) with env, standard input from /dev/null,
	// standard output and error into WORK_DIR/<name>.stdout and .stderr.
	bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
		   const std::string &name);

	// Waits until standard output holds text; false when the program ended
	// without it, or after the timeout.
	bool wait_for_output(const std::string &text,
			     std::chrono::milliseconds timeout = PROGRAM_TIMEOUT);

	// The wait status once the program has ended; -1 if it did not in time.
	int wait(std::chrono::milliseconds timeout = PROGRAM_TIMEOUT);

	void signal(int number) const;
	pid_t pid() const { return pid_; }

	std::string out() const;
	std::string err() const;
	std::string describe() const; // both outputs, for a failure message

private:
	bool reap(bool block);

	pid_t pid_ = -1;
	int status_ = -1;
	std::string stdout_path_;
	std::string stderr_path_;
};

// The wait status says the program exited with code.
bool exited_with(int status, int code);
// The wait status says the program was ended by the signal.
bool killed_by(int status, int number);

// vantrel-host of this build with the module of this build, then args.
std::vector<std::string> host_command(const std::vector<std::string> &args);
// The test's environment with the bus of the test run as the system bus,
// LUA_PATH for the test scripts, and extra.
std::vector<std::string> host_environment(const std::string &bus_address,
					  const std::vector<std::string> &extra = {});

} // namespace vantrel::test
