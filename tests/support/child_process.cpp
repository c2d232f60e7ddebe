// child_process.cpp - posix_spawn with the standard streams redirected to files
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a program with its output in files and kills it again, for tests that run one; the
// environment passed on is read from this C library variable.
extern char **environ;

namespace vantrel::test {

pid_t spawn_child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
		  const ChildOutput &output)
{
	// These arrays point into the caller's strings, which must stay alive until posix_spawn
	// returns; the const_cast only meets its signature.
	std::vector<char *> args, envp;
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	for (const std::string &e : env)
		envp.push_back(const_cast<char *>(e.c_str()));
	// The child finds the end of its environment by this null, as it does for argv.
	envp.push_back(nullptr);

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	if (output.stdin_from_null)
		posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.out_path.c_str(),
					 O_WRONLY | O_CREAT | O_TRUNC, output.mode);
	posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, output.err_path.c_str(),
					 O_WRONLY | O_CREAT | O_TRUNC, output.mode);
	pid_t pid = -1;
	const int result = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
	posix_spawn_file_actions_destroy(&actions);
	// posix_spawn returns an error number rather than setting errno, so pid counts only when that
	// is 0.
	return result == 0 ? pid : -1;
}

std::vector<std::string> current_environment()
{
	std::vector<std::string> env;
	for (char **e = environ; *e; ++e)
		env.push_back(*e);
	return env;
}

void kill_child(pid_t pid)
{
	if (pid <= 0)
		return;
	kill(pid, SIGKILL);
	// Reaping blocks until the child has ended, so no zombie is left behind.
	waitpid(pid, nullptr, 0);
}

} // namespace vantrel::test
