// other_user.cpp - throwaway users made with useradd and removed with userdel
#include "other_user.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <pwd.h>
#include <unistd.h>

#include "unique_fd.h"

namespace vantrel::test {

namespace {

// Runs a command of fixed words; its exit status, with what it said on *output.
int run(const std::string &command, std::string *output)
{
	char path[] = "/tmp/vantrel-user-XXXXXX";
	// The file only has to be there (and be ours): its descriptor goes at once.
	if (!UniqueFd(mkstemp(path)))
		return -1;
	const int status = std::system((command + " >" + path + " 2>&1").c_str());
	std::ifstream in(path);
	std::ostringstream text;
	text << in.rdbuf();
	unlink(path);
	if (output)
		*output = text.str();
	return status;
}

// useradd and userdel wait for nobody: another one holding the lock of
// /etc/passwd makes them fail, so they are tried again for a while.
int run_retrying(const std::string &command, std::string *output)
{
	int status = -1;
	for (int attempt = 0; attempt < 50; ++attempt) {
		status = run(command, output);
		if (status == 0 || output->find("lock") == std::string::npos)
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	return status;
}

} // namespace

bool in_ci()
{
	const char *ci = std::getenv("CI");
	return ci && std::string(ci) == "true";
}

std::unique_ptr<OtherUser> OtherUser::make(std::string *why_not)
{
	if (geteuid() != 0) {
		*why_not = "needs root to make a second user";
		return nullptr;
	}
	static std::atomic<int> made { 0 };
	const std::string name
		= "vantrel-t" + std::to_string(getpid()) + "-" + std::to_string(++made);
	std::string output;
	if (run_retrying("useradd --system --no-create-home --home-dir /nonexistent "
			 "--shell /usr/sbin/nologin --user-group "
				 + name,
			 &output)
	    != 0) {
		*why_not = "useradd " + name + " failed: " + output;
		return nullptr;
	}
	const passwd *entry = getpwnam(name.c_str());
	if (!entry) {
		run_retrying("userdel " + name, &output);
		*why_not = "useradd made no " + name;
		return nullptr;
	}
	return std::unique_ptr<OtherUser>(new OtherUser(name, entry->pw_uid, entry->pw_gid));
}

OtherUser::~OtherUser()
{
	// A process of the user's left running keeps it: that is a fault of the test.
	std::string output;
	if (run_retrying("userdel " + name_, &output) != 0)
		ADD_FAILURE() << "userdel " << name_ << " failed: " << output;
}

std::vector<std::string> OtherUser::command(const std::vector<std::string> &argv) const
{
	std::vector<std::string> out
		= { "/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
		    "--regid=" + std::to_string(gid_), "--clear-groups", "--" };
	out.insert(out.end(), argv.begin(), argv.end());
	return out;
}

} // namespace vantrel::test
