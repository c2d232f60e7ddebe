// store_files.h - the fixture of the group store tests: a directory of store files and helpers
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "group_store_attach.h"
#include "module_fixture.h"
#include "other_user.h"

namespace vantrel::test {

using groupstore::MAX_MEMBERS;
using groupstore::Member;
using groupstore::Store;

// A temporary directory for store files, removed with what is in it.
class StoreFiles : public ModuleTest
{
protected:
	void SetUp() override
	{
		ModuleTest::SetUp();
		const char *tmp = std::getenv("TMPDIR");
		std::string pattern
			= std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-store-XXXXXX";
		ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
		dir_ = pattern;
	}

	void TearDown() override
	{
		groupstore::detach();
		for (const std::string &file : files_)
			unlink(file.c_str());
		rmdir(dir_.c_str());
		ModuleTest::TearDown();
	}

	std::string file(const std::string &name)
	{
		files_.push_back(dir_ + "/" + name);
		return files_.back();
	}

	// A store at path with the given groups, each of one member A = 1.
	static void make_store(const std::string &path, const std::vector<std::string> &groups)
	{
		std::string error;
		std::unique_ptr<Store> store = Store::create(path, &error);
		ASSERT_TRUE(store) << error;
		for (const std::string &group : groups)
			ASSERT_TRUE(
				store->publish(group, { groupstore::int_member("A", 1) }, &error))
				<< error;
	}

	// Overwrites one 32-bit word of the file, as a crafted or damaged file has it.
	static void poke(const std::string &path, size_t word, uint32_t value)
	{
		const int fd = ::open(path.c_str(), O_WRONLY);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(pwrite(fd, &value, sizeof(value), static_cast<off_t>(word * 4)), 4);
		close(fd);
	}

	static size_t sequence_word(size_t slot)
	{
		return groupstore::HEADER_WORDS + slot * groupstore::SLOT_WORDS;
	}

	static std::unique_ptr<Store> anonymous()
	{
		std::string error;
		std::unique_ptr<Store> store = Store::anonymous(&error);
		EXPECT_TRUE(store) << error;
		return store;
	}

	static std::vector<Member> counter_members(uint32_t value)
	{
		std::vector<Member> members;
		for (size_t i = 0; i < MAX_MEMBERS; ++i)
			members.push_back({ "M" + std::to_string(i), value });
		return members;
	}

	// All eight members carry the same counter when the group is read whole.
	static bool consistent(const std::vector<Member> &members, uint32_t *value)
	{
		if (members.size() != MAX_MEMBERS)
			return false;
		for (size_t i = 0; i < MAX_MEMBERS; ++i)
			if (members[i].name != "M" + std::to_string(i)
			    || members[i].bits != members[0].bits)
				return false;
		*value = members[0].bits;
		return true;
	}

	// A process (of user, when given) holds a lock on a store: a writer waits
	// for it a bounded time, says so, and writes once the process is gone.
	void check_writer_waits_for_lock_holder(const std::string &name, const OtherUser *user)
	{
		// The other user may reach the directory, and read the store to lock it.
		ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
		const std::string path = file(name);
		make_store(path, { "G" });
		ASSERT_EQ(chmod(path.c_str(), 0644), 0);
		std::string error;
		std::unique_ptr<Store> store = Store::open(path, &error);
		ASSERT_TRUE(store) << error;

		int ready[2];
		ASSERT_EQ(pipe(ready), 0);
		const uid_t uid = user ? user->uid() : geteuid();
		const gid_t gid = user ? user->gid() : getegid();
		const pid_t holder = fork();
		ASSERT_GE(holder, 0);
		if (holder == 0) {
			if (user
			    && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
				_exit(2);
			const int fd = ::open(path.c_str(), O_RDONLY);
			if (fd < 0 || flock(fd, LOCK_SH) != 0)
				_exit(3);
			if (write(ready[1], "x", 1) != 1)
				_exit(4);
			for (;;)
				pause();
		}
		close(ready[1]);
		char byte = 0;
		ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the holder did not take the lock";
		close(ready[0]);

		const auto start = std::chrono::steady_clock::now();
		EXPECT_FALSE(store->publish("G", { groupstore::int_member("A", 2) }, &error));
		const auto waited = std::chrono::steady_clock::now() - start;
		EXPECT_NE(error.find("another process held the writer lock"), std::string::npos)
			<< error;
		EXPECT_GE(waited, groupstore::LOCK_PATIENCE);
		std::vector<Member> members;
		ASSERT_TRUE(store->read("G", &members));
		EXPECT_EQ(members[0].bits, 1u) << "written without the lock";

		kill(holder, SIGKILL);
		ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
		EXPECT_TRUE(store->publish("G", { groupstore::int_member("A", 3) }, &error))
			<< error;
	}

	std::string dir_;
	std::vector<std::string> files_;
};

inline std::string file_text(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

} // namespace vantrel::test
