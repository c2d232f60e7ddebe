// group_store_test.cpp - the shared group store: contents, limits, files, and no torn reads
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "group_store.h"
#include "group_store_shm.h"
#include "module_fixture.h"

namespace vantrel::test {
namespace {

using groupstore::float_member;
using groupstore::int_member;
using groupstore::MAX_GROUPS;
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

	std::string dir_;
	std::vector<std::string> files_;
};

bool same(const std::vector<Member> &a, const std::vector<Member> &b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); ++i)
		if (a[i].name != b[i].name || a[i].bits != b[i].bits)
			return false;
	return true;
}

using GroupStore = StoreFiles;

TEST_F(GroupStore, PublishReplaceAndRemove)
{
	std::unique_ptr<Store> store = anonymous();
	ASSERT_TRUE(store);

	const std::vector<Member> position
		= { int_member("ZOOM_QUELM", -7), float_member("TILT_DEG", -45.5F),
		    float_member("PAN_DEG", 90.0F) };
	ASSERT_TRUE(store->publish("PTZ_POSITION_IS1", position));
	std::vector<Member> read;
	ASSERT_TRUE(store->read("PTZ_POSITION_IS1", &read));
	EXPECT_TRUE(same(read, position));
	EXPECT_EQ(read[0].bits, 0xFFFFFFF9u);
	EXPECT_EQ(read[1].bits, 0xC2360000u); // -45.5f
	EXPECT_FALSE(store->read("PTZ_POSITION_IS2", &read));
	EXPECT_FALSE(store->read("PTZ_POSITION_IS", &read));

	// A second publish replaces the whole group, fewer members included.
	ASSERT_TRUE(store->publish("PTZ_POSITION_IS1", { int_member("ZOOM_QUELM", 3) }));
	ASSERT_TRUE(store->read("PTZ_POSITION_IS1", &read));
	EXPECT_TRUE(same(read, { int_member("ZOOM_QUELM", 3) }));

	ASSERT_TRUE(store->publish("EMPTY", {}));
	ASSERT_TRUE(store->read("EMPTY", &read));
	EXPECT_TRUE(read.empty());

	store->remove("PTZ_POSITION_IS1");
	EXPECT_FALSE(store->read("PTZ_POSITION_IS1", &read));
	EXPECT_TRUE(store->read("EMPTY", &read));
	store->clear();
	EXPECT_FALSE(store->read("EMPTY", &read));
}

TEST_F(GroupStore, RefusesWhatDoesNotFit)
{
	std::unique_ptr<Store> store = anonymous();
	ASSERT_TRUE(store);

	const std::string longest(groupstore::MAX_NAME - 1, 'n');
	EXPECT_TRUE(store->publish(longest, { int_member(longest, 1) }));
	EXPECT_FALSE(store->publish(longest + "n", { int_member("A", 1) }));
	EXPECT_FALSE(store->publish("G", { int_member(longest + "n", 1) }));
	EXPECT_FALSE(store->publish("", { int_member("A", 1) }));
	EXPECT_FALSE(store->publish("G", { int_member("", 1) }));
	EXPECT_FALSE(store->publish(std::string("G\0H", 3), {}));
	EXPECT_TRUE(store->publish("G", counter_members(1)));
	std::vector<Member> nine = counter_members(1);
	nine.push_back(int_member("M8", 1));
	EXPECT_FALSE(store->publish("G", nine));

	store->clear();
	for (size_t i = 0; i < MAX_GROUPS; ++i)
		ASSERT_TRUE(store->publish("G" + std::to_string(i), {})) << i;
	EXPECT_FALSE(store->publish("ONE_TOO_MANY", {}));
	EXPECT_TRUE(store->publish("G0", { int_member("A", 2) })); // an update still fits
	store->remove("G5");
	EXPECT_TRUE(store->publish("ONE_TOO_MANY", {}));

	// A refused publish leaves the group as it was.
	std::vector<Member> read;
	ASSERT_TRUE(store->read("G0", &read));
	EXPECT_TRUE(same(read, { int_member("A", 2) }));
}

TEST_F(GroupStore, FileIsSharedAndCreateEmptiesItInPlace)
{
	const std::string path = file("groups");
	std::string error;
	std::unique_ptr<Store> writer = Store::create(path, &error);
	ASSERT_TRUE(writer) << error;
	EXPECT_EQ(writer->path(), path);
	ASSERT_TRUE(writer->publish("PTZ_POSITION_IS1", { int_member("ZOOM_QUELM", 42) }));

	std::unique_ptr<Store> reader = Store::open(path, &error);
	ASSERT_TRUE(reader) << error;
	std::vector<Member> read;
	ASSERT_TRUE(reader->read("PTZ_POSITION_IS1", &read));
	EXPECT_TRUE(same(read, { int_member("ZOOM_QUELM", 42) }));

	// A writer that starts again empties the store; a reader's mapping stays good.
	std::unique_ptr<Store> again = Store::create(path, &error);
	ASSERT_TRUE(again) << error;
	EXPECT_FALSE(reader->read("PTZ_POSITION_IS1", &read));
	ASSERT_TRUE(again->publish("PTZ_POSITION_IS1", { int_member("ZOOM_QUELM", 43) }));
	ASSERT_TRUE(reader->read("PTZ_POSITION_IS1", &read));
	EXPECT_EQ(read[0].bits, 43u);
}

TEST_F(GroupStore, OpenRefusesWhatIsNoStore)
{
	std::string error;
	EXPECT_FALSE(Store::open(file("missing"), &error));
	EXPECT_NE(error.find("missing"), std::string::npos) << error;

	const std::string short_file = file("short");
	const int fd = ::open(short_file.c_str(), O_WRONLY | O_CREAT, 0600);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, "not a store", 11), 11);
	close(fd);
	error.clear();
	EXPECT_FALSE(Store::open(short_file, &error));
	EXPECT_FALSE(error.empty());
	EXPECT_FALSE(groupstore::attach(short_file, &error));

	// Long enough, but zeros: no magic.
	const std::string zeros = file("zeros");
	const int zfd = ::open(zeros.c_str(), O_WRONLY | O_CREAT, 0600);
	ASSERT_GE(zfd, 0);
	ASSERT_EQ(ftruncate(zfd, 1 << 20), 0);
	close(zfd);
	EXPECT_FALSE(Store::open(zeros, &error));

	EXPECT_FALSE(Store::create(dir_, &error)); // a directory
}

int sc_read(const char *group, sc_entry_t **entries)
{
	return sc_get_group(group, entries, 0);
}

TEST_F(GroupStore, ScGetGroupFillsTheMembersItFinds)
{
	ASSERT_TRUE(groupstore::local().publish(
		"G", { float_member("PAN_DEG", 1.5F), int_member("ZOOM_QUELM", 77) }));
	int32_t zoom = -1;
	float pan = -1.0F;
	int32_t missing = -1;
	int32_t wide = -1;
	sc_entry_t zoom_entry = { "ZOOM_QUELM", 4, &zoom, 0 };
	sc_entry_t missing_entry = { "TILT_DEG", 4, &missing, 0 };
	sc_entry_t pan_entry = { "PAN_DEG", 4, &pan, 0 };
	sc_entry_t wide_entry = { "ZOOM_QUELM", 8, &wide, 0 }; // only 4-byte places are served
	sc_entry_t *entries[] = { &zoom_entry, &missing_entry, &pan_entry, &wide_entry, nullptr };

	EXPECT_EQ(sc_read("G", entries), 2);
	EXPECT_EQ(zoom, 77);
	EXPECT_EQ(pan, 1.5F);
	EXPECT_EQ(missing, -1);
	EXPECT_EQ(wide, -1);

	zoom = -1;
	EXPECT_EQ(sc_read("H", entries), 0);
	EXPECT_EQ(zoom, -1);
	EXPECT_EQ(sc_read(nullptr, entries), 0);
	EXPECT_EQ(sc_read("G", nullptr), 0);
	sc_entry_t *none[] = { nullptr };
	EXPECT_EQ(sc_read("G", none), 0);
}

TEST_F(GroupStore, ScGetGroupReadsTheAttachedFile)
{
	const std::string path = file("attached");
	std::string error;
	std::unique_ptr<Store> writer = Store::create(path, &error);
	ASSERT_TRUE(writer) << error;
	ASSERT_TRUE(writer->publish("G", { int_member("A", 5) }));
	ASSERT_TRUE(groupstore::local().publish("G", { int_member("A", 6) }));

	int32_t a = 0;
	sc_entry_t entry = { "A", 4, &a, 0 };
	sc_entry_t *entries[] = { &entry, nullptr };
	ASSERT_TRUE(groupstore::attach(path, &error)) << error;
	EXPECT_EQ(sc_read("G", entries), 1);
	EXPECT_EQ(a, 5);

	groupstore::detach();
	EXPECT_EQ(sc_read("G", entries), 1);
	EXPECT_EQ(a, 6);
}

// A writer publishing a counter into all eight members as fast as it can, and
// readers that must only ever see the eight equal.
TEST_F(GroupStore, ThreadsNeverSeeATornGroup)
{
	Store &store = groupstore::local();
	ASSERT_TRUE(store.publish("COUNTER", counter_members(0)));

	std::atomic<bool> stop { false };
	std::atomic<uint32_t> written { 0 };
	std::thread writer([&] {
		std::vector<Member> members = counter_members(0);
		for (uint32_t i = 1; !stop.load(std::memory_order_relaxed); ++i) {
			for (Member &m : members)
				m.bits = i;
			store.publish("COUNTER", members);
			written.store(i, std::memory_order_relaxed);
		}
	});

	std::atomic<int> torn { 0 };
	std::atomic<int> changes { 0 };
	auto reader = [&](bool through_c) {
		uint32_t last = 0;
		uint32_t values[MAX_MEMBERS];
		std::vector<sc_entry_t> entries(MAX_MEMBERS);
		std::vector<std::string> names;
		for (size_t i = 0; i < MAX_MEMBERS; ++i)
			names.push_back("M" + std::to_string(i));
		std::vector<sc_entry_t *> list;
		for (size_t i = 0; i < MAX_MEMBERS; ++i) {
			entries[i] = { names[i].c_str(), 4, &values[i], 0 };
			list.push_back(&entries[i]);
		}
		list.push_back(nullptr);

		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (changes.load() < 20000 && std::chrono::steady_clock::now() < deadline) {
			uint32_t value = 0;
			bool ok;
			if (through_c) {
				ok = sc_read("COUNTER", list.data())
					== static_cast<int>(MAX_MEMBERS);
				for (size_t i = 1; ok && i < MAX_MEMBERS; ++i)
					ok = values[i] == values[0];
				value = values[0];
			} else {
				std::vector<Member> read;
				ok = store.read("COUNTER", &read) && consistent(read, &value);
			}
			if (!ok)
				torn++;
			else if (value != last)
				changes++;
			last = value;
		}
	};
	std::thread direct(reader, false);
	std::thread through_c(reader, true);
	direct.join();
	through_c.join();
	stop = true;
	writer.join();

	EXPECT_EQ(torn.load(), 0);
	EXPECT_GE(changes.load(), 2) << "the readers never overlapped the writer";
	EXPECT_GT(written.load(), 1u);
}

// The same across processes: a child writes through its own mapping of the
// file, the parent reads through sc_get_group with the file attached. Then the
// child is killed, perhaps in the middle of a write, and the next writer takes
// over from it.
TEST_F(GroupStore, AnotherProcessNeverSeesATornGroup)
{
	const std::string path = file("shared");
	std::string error;
	std::unique_ptr<Store> created = Store::create(path, &error);
	ASSERT_TRUE(created) << error;
	ASSERT_TRUE(created->publish("COUNTER", counter_members(0)));
	std::unique_ptr<Store> child_store = Store::open(path, &error);
	ASSERT_TRUE(child_store) << error;
	std::vector<Member> members = counter_members(0);

	// Everything the child touches exists before the fork: it allocates nothing.
	const pid_t parent = getpid();
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		// Rarely a system call, so that the kill mostly finds it writing.
		for (uint32_t i = 1; (i & 0xFFF) != 0 || getppid() == parent; ++i) {
			for (Member &m : members)
				m.bits = i;
			child_store->publish("COUNTER", members);
		}
		_exit(0);
	}

	ASSERT_TRUE(groupstore::attach(path, &error)) << error;
	uint32_t values[MAX_MEMBERS];
	std::vector<sc_entry_t> entries(MAX_MEMBERS);
	std::vector<std::string> names;
	std::vector<sc_entry_t *> list;
	for (size_t i = 0; i < MAX_MEMBERS; ++i)
		names.push_back("M" + std::to_string(i));
	for (size_t i = 0; i < MAX_MEMBERS; ++i) {
		entries[i] = { names[i].c_str(), 4, &values[i], 0 };
		list.push_back(&entries[i]);
	}
	list.push_back(nullptr);

	int torn = 0;
	int changes = 0;
	uint32_t last = 0;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (changes < 20000 && std::chrono::steady_clock::now() < deadline) {
		bool ok = sc_read("COUNTER", list.data()) == static_cast<int>(MAX_MEMBERS);
		for (size_t i = 1; ok && i < MAX_MEMBERS; ++i)
			ok = values[i] == values[0];
		if (!ok)
			torn++;
		else if (values[0] != last)
			changes++;
		last = values[0];
	}

	EXPECT_EQ(torn, 0);
	EXPECT_GE(changes, 2) << "the reader never overlapped the writer";

	// The dead writer's lock is taken over, while it is still a zombie too, and
	// the group written afresh.
	kill(child, SIGKILL);
	const bool published = created->publish("COUNTER", counter_members(0xC0FFEE));
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(published);
	EXPECT_EQ(sc_read("COUNTER", list.data()), static_cast<int>(MAX_MEMBERS));
	for (size_t i = 0; i < MAX_MEMBERS; ++i)
		EXPECT_EQ(values[i], 0xC0FFEEu);
}

// A writer killed in the middle of a write leaves its pid in the lock and the
// group odd. Until it is reaped it is a zombie, which must not hold up the
// next writer: that one takes over and drops the torn group.
TEST_F(GroupStore, WriterKilledWhileWritingIsTakenOver)
{
	const std::string path = file("killed");
	std::string error;
	std::unique_ptr<Store> store = Store::create(path, &error);
	ASSERT_TRUE(store) << error;
	std::unique_ptr<Store> child_store = Store::open(path, &error);
	ASSERT_TRUE(child_store) << error;
	std::vector<Member> members = counter_members(0);

	// A kill lands inside a write about one time in four; try until one does.
	bool caught_writing = false;
	for (int attempt = 0; attempt < 200 && !caught_writing; ++attempt) {
		const pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			for (uint32_t i = 1;; ++i) {
				for (Member &m : members)
					m.bits = i;
				child_store->publish("COUNTER", members);
			}
		}
		usleep(2000);
		kill(child, SIGKILL);

		// Wait for its death without reaping it: it stays a zombie.
		siginfo_t info = {};
		ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
		caught_writing = store->writer() == child;
		if (caught_writing) {
			ASSERT_TRUE(store->publish("OTHER", { int_member("A", 1) }));
			EXPECT_EQ(store->writer(), 0);
		}
		ASSERT_EQ(waitpid(child, nullptr, 0), child);
	}
	ASSERT_TRUE(caught_writing) << "no kill landed inside a write";

	// The torn group is gone or whole, never half-written; the store works on.
	std::vector<Member> read;
	uint32_t value = 0;
	if (store->read("COUNTER", &read)) {
		EXPECT_TRUE(consistent(read, &value));
	}
	ASSERT_TRUE(store->publish("COUNTER", counter_members(7)));
	ASSERT_TRUE(store->read("COUNTER", &read));
	EXPECT_TRUE(consistent(read, &value));
	EXPECT_EQ(value, 7u);
}

} // namespace
} // namespace vantrel::test
