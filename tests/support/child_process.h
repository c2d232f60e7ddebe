// child_process.h - starting a program from a test with its output going to files
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace vantrel::test {

// Where a started program's standard streams go.
struct ChildOutput {
	std::string out_path;         // standard output, made afresh
	std::string err_path;         // standard error, made afresh
	mode_t mode = 0600;           // of both files
	bool stdin_from_null = false; // else it shares the test's standard input
};

// Starts argv[0] (a path) with argv and the environment env ("NAME=value"
// each); the child's pid, or -1 when it could not be started.
pid_t spawn_child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
		  const ChildOutput &output);

// The environment of this process, as spawn_child takes it.
std::vector<std::string> current_environment();

// SIGKILL and reap, for a child a test leaves behind; nothing for pid <= 0.
void kill_child(pid_t pid);

} // namespace vantrel::test
