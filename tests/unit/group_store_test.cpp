// group_store_test.cpp - the shared group store: contents, limits, files, owners, faults, and no
// torn reads
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "group_store.h"
#include "group_store_attach.h"
#include "module_fixture.h"
#include "store_files.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using groupstore::FILE_SIZE;
using groupstore::float_member;
using groupstore::int_member;
using groupstore::MAX_GROUPS;

bool same(const std::vector<Member> &a, const std::vector<Member> &b)
{
	return a == b;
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

// Nothing that is not a store of this version is used or changed: not by a
// reader, not by a writer that would empty it.
TEST_F(GroupStore, RefusesWhatIsNoStoreAndLeavesItUnchanged)
{
	std::string error;
	bool missing = false;
	EXPECT_FALSE(Store::open(file("missing"), &error, &missing));
	EXPECT_TRUE(missing);
	EXPECT_NE(error.find("missing"), std::string::npos) << error;

	std::string old_version(FILE_SIZE, '\0');
	const uint32_t v1_header[] = { groupstore::FILE_MAGIC, 1, 64, 8, 32 };
	std::memcpy(&old_version[0], v1_header, sizeof(v1_header));
	const struct {
		const char *name;
		std::string content;
		const char *says;
	} cases[] = {
		{ "text", "not a store, but someone's notes\n",
		  "not a group store of this version" },
		{ "zeros", std::string(1 << 20, '\0'), "not a group store of this version" },
		{ "old-version", old_version, "not a group store of this version" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = file(c.name);
		std::ofstream(path, std::ios::binary) << c.content;
		chmod(path.c_str(), 0600);

		error.clear();
		EXPECT_FALSE(Store::open(path, &error, &missing));
		EXPECT_FALSE(missing);
		EXPECT_NE(error.find(c.says), std::string::npos) << error;
		EXPECT_FALSE(groupstore::attach(path, &error));
		error.clear();
		EXPECT_FALSE(Store::check(path, &error));
		EXPECT_NE(error.find(c.says), std::string::npos) << error;
		error.clear();
		EXPECT_FALSE(Store::create(path, &error));
		EXPECT_NE(error.find(c.says), std::string::npos) << error;
		EXPECT_TRUE(file_text(path) == c.content) << "the file was changed";
	}

	const std::string fifo = file("fifo");
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	EXPECT_FALSE(Store::create(fifo, &error)); // and it does not hang on the open
	EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
	EXPECT_FALSE(Store::create(dir_, &error)); // a directory
}

// A new store is the user's own (0600), its space already taken, and only
// the store appears in the directory.
TEST_F(GroupStore, CreateMakesAPrivateStoreWithItsSpace)
{
	const std::string path = file("new");
	std::string error;
	ASSERT_TRUE(Store::check(path, &error)) << error;
	ASSERT_TRUE(Store::create(path, &error)) << error;
	struct stat info;
	ASSERT_EQ(stat(path.c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 07777, 0600u);
	EXPECT_EQ(info.st_uid, geteuid());
	EXPECT_GE(static_cast<size_t>(info.st_blocks) * 512, FILE_SIZE) << "no space reserved";

	std::vector<std::string> names;
	for (const auto &entry : std::filesystem::directory_iterator(dir_))
		names.push_back(entry.path().filename().string());
	EXPECT_EQ(names, std::vector<std::string> { "new" });

	EXPECT_FALSE(Store::check(dir_ + "/no/such/dir/groups", &error));
	EXPECT_NE(error.find("cannot create store"), std::string::npos) << error;
}

// A store others may write could feed a reader false positions.
TEST_F(GroupStore, RefusesStoresOthersMayWriteOrLinksToStores)
{
	const std::string good = file("good");
	make_store(good, { "G" });
	const std::string link = file("link");
	ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);

	const struct {
		const char *name;
		mode_t mode; // of a store of this user's own
		const char *says;
	} cases[] = {
		{ "world-writable", 0666, "others may write it (mode 0666)" },
		{ "group-writable", 0620, "others may write it (mode 0620)" },
		{ "link", 0, "a symbolic link" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string path = link;
		if (c.mode) {
			path = file(c.name);
			make_store(path, { "G" });
			ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
		}
		const std::string before = file_text(path);
		std::string error;
		EXPECT_FALSE(Store::open(path, &error));
		EXPECT_NE(error.find(c.says), std::string::npos) << error;
		EXPECT_FALSE(Store::check(path, &error));
		EXPECT_FALSE(Store::create(path, &error));
		EXPECT_NE(error.find(c.says), std::string::npos) << error;
		EXPECT_TRUE(file_text(path) == before) << "the store was changed";
	}

	// A directory of the default kind must be private too.
	const std::string open_dir = file("open-dir");
	ASSERT_EQ(mkdir(open_dir.c_str(), 0700), 0);
	ASSERT_EQ(chmod(open_dir.c_str(), 0755), 0);
	std::string error;
	EXPECT_FALSE(groupstore::make_private_dir(open_dir, &error));
	EXPECT_NE(error.find("others may use it (mode 0755"), std::string::npos) << error;
	const std::string dir_link = file("dir-link");
	const std::string private_dir = file("private-dir");
	EXPECT_TRUE(groupstore::make_private_dir(private_dir, &error)) << error;
	ASSERT_EQ(symlink(private_dir.c_str(), dir_link.c_str()), 0);
	EXPECT_FALSE(groupstore::make_private_dir(dir_link, &error));
	EXPECT_NE(error.find("not a directory of its own"), std::string::npos) << error;
	rmdir(open_dir.c_str());
	rmdir(private_dir.c_str());
}

// A live process of this user holds a lock on a store (another user's:
// group_store_users_test.cpp).
TEST_F(GroupStore, WriterLockHeldElsewhereIsWaitedForABoundedTime)
{
	check_writer_waits_for_lock_holder("locked", nullptr);
}

// truncate(1) under a running writer and reader: neither dies of SIGBUS, both
// say the store is lost, and the reader finds the store made afresh.
TEST_F(GroupStore, FileShrunkUnderTheMappingIsSurvived)
{
	const std::string path = file("shrunk");
	std::string error;
	std::unique_ptr<Store> writer = Store::create(path, &error);
	ASSERT_TRUE(writer) << error;
	ASSERT_TRUE(writer->publish("G", { int_member("A", 5) }));
	std::unique_ptr<Store> reader = Store::open(path, &error);
	ASSERT_TRUE(reader) << error;
	ASSERT_TRUE(groupstore::attach(path, &error)) << error;
	int32_t a = 0;
	sc_entry_t entry = { "A", 4, &a, 0 };
	sc_entry_t *entries[] = { &entry, nullptr };
	ASSERT_EQ(sc_get_group("G", entries, 0), 1);

	ASSERT_EQ(truncate(path.c_str(), 0), 0);
	std::vector<Member> read;
	EXPECT_FALSE(reader->read("G", &read, &error));
	EXPECT_NE(error.find("shrank under its mapping (now 0 of"), std::string::npos) << error;
	EXPECT_FALSE(reader->usable());
	error.clear();
	EXPECT_FALSE(writer->publish("G", { int_member("A", 6) }, &error));
	EXPECT_NE(error.find("shrank under its mapping"), std::string::npos) << error;
	EXPECT_FALSE(writer->usable());
	EXPECT_EQ(sc_get_group("G", entries, 0), 0);

	// A truncated store is no store; made afresh, it is read again.
	ASSERT_EQ(unlink(path.c_str()), 0);
	make_store(path, {});
	std::unique_ptr<Store> again = Store::open(path, &error);
	ASSERT_TRUE(again) << error;
	ASSERT_TRUE(again->publish("G", { int_member("A", 7) }));
	const auto deadline = std::chrono::steady_clock::now() + 10s;
	while (sc_get_group("G", entries, 0) != 1 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(10ms);
	EXPECT_EQ(a, 7);
}

// A crafted store with groups left mid-write costs a reader one patience per
// read, not one per slot; what stays mid-write is reported, a whole group
// beside it is read.
TEST_F(GroupStore, GroupsLeftMidWriteCostOnePatiencePerRead)
{
	std::vector<std::string> groups;
	for (size_t i = 0; i < MAX_GROUPS; ++i)
		groups.push_back("G" + std::to_string(i));
	const std::string one = file("one-torn");
	const std::string all = file("all-torn");
	make_store(one, groups);
	make_store(all, groups);
	poke(one, sequence_word(5), 1);
	for (size_t i = 1; i < MAX_GROUPS; ++i)
		poke(all, sequence_word(i), 2 * i + 1);

	auto timed_miss = [](const std::string &path) {
		std::string error;
		std::unique_ptr<Store> store = Store::open(path, &error);
		EXPECT_TRUE(store) << error;
		if (!store)
			return 0.0;
		const auto start = std::chrono::steady_clock::now();
		EXPECT_FALSE(store->read("ABSENT", nullptr, &error));
		const double seconds
			= std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
				  .count();
		EXPECT_NE(error.find("a group stayed mid-write for 100 ms: ABSENT not read"),
			  std::string::npos)
			<< error;
		return seconds;
	};
	// Side by side: one slot left odd, and every slot but one.
	const double one_slot = timed_miss(one);
	const double all_slots = timed_miss(all);
	EXPECT_LT(all_slots, 3 * one_slot)
		<< "one slot " << one_slot << " s, 63 slots " << all_slots << " s";

	std::string error;
	std::unique_ptr<Store> store = Store::open(all, &error);
	ASSERT_TRUE(store) << error;
	std::vector<Member> read;
	EXPECT_TRUE(store->read("G0", &read, &error)) << error;
	EXPECT_FALSE(store->read("G7", &read, &error));

	// The next writer drops what was left odd; the store is whole again.
	ASSERT_TRUE(store->publish("NEW", {}, &error)) << error;
	EXPECT_TRUE(store->read("G0", &read));
	EXPECT_FALSE(store->read("G7", &read, &error));
	EXPECT_EQ(error, "");
}

// A host started before the simulator: the store is read once it is there.
TEST_F(GroupStore, AttachedPathIsReadOnceTheStoreAppears)
{
	const std::string path = file("later");
	int32_t a = 0;
	sc_entry_t entry = { "A", 4, &a, 0 };
	sc_entry_t *entries[] = { &entry, nullptr };
	auto read_soon = [&]() {
		const auto deadline = std::chrono::steady_clock::now() + 10s;
		while (sc_get_group("G", entries, 0) != 1
		       && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(10ms);
		return a;
	};

	std::string error;
	bool waiting = false;
	ASSERT_TRUE(groupstore::attach_when_present(path, &waiting, &error)) << error;
	EXPECT_TRUE(waiting);
	ASSERT_TRUE(groupstore::local().publish("G", { int_member("A", 1) }));
	EXPECT_EQ(sc_get_group("G", entries, 0), 0) << "read the local store instead";
	make_store(path, {});
	std::unique_ptr<Store> writer = Store::open(path, &error);
	ASSERT_TRUE(writer) << error;
	ASSERT_TRUE(writer->publish("G", { int_member("A", 2) }));
	EXPECT_EQ(read_soon(), 2);

	// Something refused at the path now is told; a store there later is read.
	groupstore::detach();
	const std::string planted = file("replaced");
	std::ofstream(planted) << "not a store";
	EXPECT_FALSE(groupstore::attach_when_present(planted, &waiting, &error));
	EXPECT_NE(error.find("not a group store"), std::string::npos) << error;
	EXPECT_FALSE(waiting);
	ASSERT_EQ(unlink(planted.c_str()), 0);
	make_store(planted, {});
	std::unique_ptr<Store> replaced = Store::open(planted, &error);
	ASSERT_TRUE(replaced) << error;
	ASSERT_TRUE(replaced->publish("G", { int_member("A", 3) }));
	EXPECT_EQ(read_soon(), 3);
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
// A reader that the machine keeps off the CPU for a while must not give up
// on a group a writer rewrites without a pause: these tests are about torn
// copies, not about the patience of a read.
struct PatientReads {
	PatientReads() { groupstore::set_read_patience(std::chrono::seconds(10)); }
	~PatientReads() { groupstore::set_read_patience(groupstore::READ_PATIENCE); }
};

TEST_F(GroupStore, ThreadsNeverSeeATornGroup)
{
	PatientReads patient;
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
	PatientReads patient;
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
		for (uint32_t i = 1; (i & 0xFFF) != 0 || getppid() == parent; ++i) {
			for (Member &m : members)
				m.bits = i;
			child_store->publish("COUNTER", members);
		}
		_exit(0);
	}
	// The child's store is the child's alone: a lock on the file belongs to
	// the open file, which the parent would otherwise keep open after the
	// child is gone.
	child_store.reset();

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

	// The dead writer's lock is let go of by its death, even while it is still
	// a zombie, and the group is written afresh.
	kill(child, SIGKILL);
	const bool published = created->publish("COUNTER", counter_members(0xC0FFEE));
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(published);
	EXPECT_EQ(sc_read("COUNTER", list.data()), static_cast<int>(MAX_MEMBERS));
	for (size_t i = 0; i < MAX_MEMBERS; ++i)
		EXPECT_EQ(values[i], 0xC0FFEEu);
}

// A writer killed in the middle of a write leaves the group odd. Its lock
// goes with it, even while it is a zombie not yet reaped; readers report the
// group as mid-write, and the next writer drops it.
TEST_F(GroupStore, WriterKilledWhileWritingIsTakenOver)
{
	const std::string path = file("killed");
	std::string error;
	std::unique_ptr<Store> store = Store::create(path, &error);
	ASSERT_TRUE(store) << error;
	std::vector<Member> members = counter_members(0);

	// Caught in a write: the writer is stopped again and again until a read
	// finds it inside one (a stop lands there about one time in two thousand,
	// too seldom for a kill at random), then killed where it stands.
	std::unique_ptr<Store> child_store = Store::open(path, &error);
	ASSERT_TRUE(child_store) << error;
	int running[2];
	ASSERT_EQ(pipe(running), 0);
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		close(running[0]);
		if (write(running[1], "r", 1) != 1)
			_exit(1);
		for (uint32_t i = 1;; ++i) {
			for (Member &m : members)
				m.bits = i;
			child_store->publish("COUNTER", members);
		}
	}
	// Whatever assertion ends the test, the child does not outlive it.
	struct Reaper {
		pid_t pid;
		~Reaper()
		{
			if (pid > 0) {
				kill(pid, SIGKILL);
				waitpid(pid, nullptr, 0);
			}
		}
	} reaper { child };
	child_store.reset(); // the lock belongs to the child's open file alone
	close(running[1]);
	char ran = 0;
	ASSERT_EQ(read(running[0], &ran, 1), 1) << "the child never ran";
	close(running[0]);

	bool caught_writing = false;
	siginfo_t info = {};
	std::vector<Member> read;
	for (int attempt = 0; attempt < 200000 && !caught_writing; ++attempt) {
		ASSERT_EQ(kill(child, SIGSTOP), 0);
		ASSERT_EQ(waitid(P_PID, child, &info, WSTOPPED), 0);
		error.clear();
		caught_writing = !store->read("COUNTER", &read, &error) && !error.empty();
		if (!caught_writing) {
			ASSERT_EQ(kill(child, SIGCONT), 0);
			usleep(static_cast<useconds_t>(attempt % 7));
		}
	}
	kill(child, SIGKILL);
	// Wait for its death without reaping it: it stays a zombie.
	ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
	if (caught_writing) {
		error.clear();
		EXPECT_FALSE(store->read("COUNTER", &read, &error));
		EXPECT_NE(error.find("mid-write"), std::string::npos) << error;
		ASSERT_TRUE(store->publish("OTHER", { int_member("A", 1) }, &error)) << error;
		EXPECT_FALSE(store->read("COUNTER", &read, &error)) << "the torn group stayed";
		EXPECT_EQ(error, "");
	}
	ASSERT_EQ(waitpid(child, nullptr, 0), child);
	reaper.pid = 0;
	ASSERT_TRUE(caught_writing) << "no stop landed inside a write";

	uint32_t value = 0;
	ASSERT_TRUE(store->publish("COUNTER", counter_members(7)));
	ASSERT_TRUE(store->read("COUNTER", &read));
	EXPECT_TRUE(consistent(read, &value));
	EXPECT_EQ(value, 7u);
}

} // namespace
} // namespace vantrel::test
