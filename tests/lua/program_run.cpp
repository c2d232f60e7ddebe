// program_run.cpp - starting, signalling and awaiting a program with its output in files
#include "program_run.h"

#include <csignal>
#include <thread>

#include <sys/wait.h>

#include "bus_client.h"
#include "child_process.h"

namespace vantrel::test {

using namespace std::chrono_literals;

ProgramRun::~ProgramRun()
{
	// pid_ is -1 before a start and again once reap() has collected the child, so a finished
	// program's old number is not used here.
	kill_child(pid_);
}

bool ProgramRun::start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
		       const std::string &name)
{
	stdout_path_ = std::string(VANTREL_LUA_WORK_DIR) + "/" + name + ".stdout";
	stderr_path_ = std::string(VANTREL_LUA_WORK_DIR) + "/" + name + ".stderr";
	ChildOutput output;
	output.out_path = stdout_path_;
	output.err_path = stderr_path_;
	output.mode = 0644;
	output.stdin_from_null = true;
	// Clears the status of an earlier run: when the spawn fails, wait() returns this -1 at once,
	// as there is no child to wait for.
	status_ = -1;
	pid_ = spawn_child(argv, env, output);
	return pid_ > 0;
}

bool ProgramRun::reap(bool block)
{
	if (pid_ <= 0)
		return true;
	int status;
	// With WNOHANG, waitpid gives 0 while the child still runs and -1 on an error; neither equals
	// pid_, so both count as not ended yet.
	if (waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_)
		return false;
	// The system may give a collected pid to another process, so it is dropped before signal() or
	// the destructor could use it.
	pid_ = -1;
	status_ = status;
	return true;
}

bool ProgramRun::wait_for_output(const std::string &text, std::chrono::milliseconds timeout)
{
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	while (std::chrono::steady_clock::now() < deadline) {
		if (out().find(text) != std::string::npos)
			return true;
		// The text may have been written between the search above and the exit, so the output, now
		// final, is searched once more.
		if (reap(false))
			return out().find(text) != std::string::npos;
		std::this_thread::sleep_for(20ms);
	}
	return false;
}

int ProgramRun::wait(std::chrono::milliseconds timeout)
{
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	while (!reap(false)) {
		// The child is left running, so a caller may wait again; otherwise the destructor kills
		// it.
		if (std::chrono::steady_clock::now() >= deadline)
			return -1;
		std::this_thread::sleep_for(10ms);
	}
	return status_;
}

void ProgramRun::signal(int number) const
{
	if (pid_ > 0)
		kill(pid_, number);
}

std::string ProgramRun::out() const
{
	return read_file(stdout_path_);
}

std::string ProgramRun::err() const
{
	return read_file(stderr_path_);
}

std::string ProgramRun::describe() const
{
	return "--- stdout\n" + out() + "--- stderr\n" + err();
}

bool exited_with(int status, int code)
{
	return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool killed_by(int status, int number)
{
	return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == number;
}

std::vector<std::string> host_command(const std::vector<std::string> &args)
{
	std::vector<std::string> argv = { VANTREL_HOST_PATH, "--module", VANTREL_MODULE_PATH };
	argv.insert(argv.end(), args.begin(), args.end());
	return argv;
}

std::vector<std::string> host_environment(const std::string &bus_address,
					  const std::vector<std::string> &extra)
{
	std::vector<std::string> set = {
		"DBUS_SYSTEM_BUS_ADDRESS=" + bus_address,
		"LUA_PATH=" + std::string(VANTREL_LUA_TEST_DIR) + "/?.lua;;",
	};
	set.insert(set.end(), extra.begin(), extra.end());
	// Ours replace the test's own: a program reads the first of a name.
	std::vector<std::string> env;
	for (const std::string &entry : current_environment()) {
		bool replaced = false;
		// Names are compared with their '=' included: "LUA_PATH=" replaces LUA_PATH but leaves
		// LUA_PATH_5_4 alone. Entries of extra must therefore have the form NAME=value.
		for (const std::string &mine : set)
			replaced = replaced
				|| entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1)
					== 0;
		if (!replaced)
			env.push_back(entry);
	}
	env.insert(env.end(), set.begin(), set.end());
	return env;
}

} // namespace vantrel::test
