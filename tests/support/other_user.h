// other_user.h - a second local user, for tests of what another user of the machine can do
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vantrel::test {

// True when the tests run in CI (CI=true), where what a test needs must be there.
bool in_ci();

class OtherUser
{
public:
	// Makes a throwaway user (useradd) when this process runs as root; null
	// otherwise, or when that fails, with the reason in *why_not.
	static std::unique_ptr<OtherUser> make(std::string *why_not);
	// Removes the user again (userdel).
	~OtherUser();

	OtherUser(const OtherUser &) = delete;
	OtherUser &operator=(const OtherUser &) = delete;

	uid_t uid() const { return uid_; }
	gid_t gid() const { return gid_; }
	const std::string &name() const { return name_; }

	// argv as a command that runs it as this user (setpriv, no other groups).
	std::vector<std::string> command(const std::vector<std::string> &argv) const;

private:
	OtherUser(std::string name, uid_t uid, gid_t gid)
		: name_(std::move(name)), uid_(uid), gid_(gid)
	{ }

	std::string name_;
	uid_t uid_;
	gid_t gid_;
};

} // namespace vantrel::test

// Declares `user`, the other user, or leaves the test: skipped with the
// reason, or failed in CI, where the tests run as root.
#define VANTREL_OTHER_USER_OR_SKIP(user)                                                           \
	std::string user##_why_not;                                                                \
	std::unique_ptr<vantrel::test::OtherUser> user                                             \
		= vantrel::test::OtherUser::make(&user##_why_not);                                 \
	if (!user) {                                                                               \
		if (vantrel::test::in_ci())                                                        \
			FAIL() << user##_why_not;                                                  \
		GTEST_SKIP() << user##_why_not;                                                    \
	}

// Leaves the test unless it runs as root: skipped with the reason, or failed in CI.
#define VANTREL_ROOT_OR_SKIP(what)                                                                 \
	if (geteuid() != 0) {                                                                      \
		if (vantrel::test::in_ci())                                                        \
			FAIL() << "needs root in CI: " << (what);                                  \
		GTEST_SKIP() << "needs root: " << (what);                                          \
	}
