// group_store_users_test.cpp - the group store against another user: files planted, a lock held
//
// These need a real root: they make a second user and act as it.
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "group_store_shm.h"
#include "other_user.h"
#include "store_files.h"

namespace vantrel::test {
namespace {

using GroupStore = StoreFiles;

// Another user who made the store, or its directory, first: both tools refuse it.
TEST_F(GroupStore, RefusesWhatAnotherUserPlanted)
{
	VANTREL_OTHER_USER_OR_SKIP(other);

	const std::string planted = file("planted");
	make_store(planted, { "PTZ_POSITION_IS1" });
	ASSERT_EQ(chown(planted.c_str(), other->uid(), other->gid()), 0);
	const std::string before = file_text(planted);
	const std::string says = "belongs to uid " + std::to_string(other->uid());
	std::string error;
	EXPECT_FALSE(Store::open(planted, &error));
	EXPECT_NE(error.find(says), std::string::npos) << error;
	EXPECT_FALSE(Store::check(planted, &error));
	EXPECT_FALSE(Store::create(planted, &error));
	EXPECT_NE(error.find(says), std::string::npos) << error;
	EXPECT_TRUE(file_text(planted) == before);

	const std::string dir = file("planted-dir");
	ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
	ASSERT_EQ(chown(dir.c_str(), other->uid(), other->gid()), 0);
	EXPECT_FALSE(groupstore::make_private_dir(dir, &error));
	EXPECT_NE(error.find(says), std::string::npos) << error;
	rmdir(dir.c_str());
}

// A live process of another user holds a lock on a store it may read.
TEST_F(GroupStore, WriterLockHeldByAnotherUserIsWaitedForABoundedTime)
{
	VANTREL_OTHER_USER_OR_SKIP(other);
	check_writer_waits_for_lock_holder("locked-by-other", other.get());
}

} // namespace
} // namespace vantrel::test
