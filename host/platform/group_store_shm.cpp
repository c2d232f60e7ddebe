// group_store_shm.cpp - the group store in a shared mapping, each group under a sequence lock
//
// Every word of the mapping is a std::atomic<uint32_t>, so readers and the
// writer never race on plain memory (the sanitizers see only atomic accesses).
// A group is written as: sequence made odd, release fence, payload, sequence
// made even with release. A reader loads the sequence with acquire, copies the
// payload, issues an acquire fence and loads the sequence again; the copy is
// kept only if both loads saw the same even value. Writers serialise on a lock
// word holding the writer's pid, taken over when that process has died (all
// writers share one pid namespace); the groups a dead writer left
// half-written are dropped by the next writer.
#include "group_store_shm.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::groupstore {

namespace {

using Word = std::atomic<uint32_t>;
static_assert(Word::is_always_lock_free, "the store is shared between processes");
static_assert(sizeof(Word) == sizeof(uint32_t), "one atomic per 32-bit word");

constexpr uint32_t MAGIC = 0x56475331; // "VGS1"
constexpr uint32_t VERSION = 1;
constexpr size_t NAME_WORDS = MAX_NAME / sizeof(uint32_t);
static_assert(MAX_NAME % sizeof(uint32_t) == 0, "names fill whole words");

#if defined(__SANITIZE_THREAD__)
#define VANTREL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTREL_TSAN 1
#endif
#endif

#ifndef VANTREL_TSAN
// Relaxed payload accesses between the two fences of the sequence lock.
constexpr std::memory_order PAYLOAD_LOAD = std::memory_order_relaxed;
constexpr std::memory_order PAYLOAD_STORE = std::memory_order_relaxed;

void release_fence()
{
	std::atomic_thread_fence(std::memory_order_release);
}

void acquire_fence()
{
	std::atomic_thread_fence(std::memory_order_acquire);
}
#else
// ThreadSanitizer does not model fences: every payload access carries the
// ordering instead (as correct, and on x86 the same instructions).
constexpr std::memory_order PAYLOAD_LOAD = std::memory_order_acquire;
constexpr std::memory_order PAYLOAD_STORE = std::memory_order_release;

void release_fence()
{ }

void acquire_fence()
{ }
#endif

// A reader gives up on a group whose writer has left it odd for this long
// (the writer died while writing); a live writer holds a group for microseconds.
constexpr auto READ_PATIENCE = std::chrono::milliseconds(100);

struct MemberSlot {
	Word name[NAME_WORDS];
	Word bits;
};

struct GroupSlot {
	Word sequence; // odd while the group is being written
	Word used;
	Word name[NAME_WORDS];
	Word count;
	MemberSlot members[MAX_MEMBERS];
};

// A plain copy of one group slot.
struct Snapshot {
	uint32_t used;
	char name[MAX_NAME];
	uint32_t count;
	struct {
		char name[MAX_NAME];
		uint32_t bits;
	} members[MAX_MEMBERS];
};

void store_name(Word (&words)[NAME_WORDS], const std::string &name)
{
	uint32_t packed[NAME_WORDS] = {};
	std::memcpy(packed, name.data(), name.size());
	for (size_t i = 0; i < NAME_WORDS; ++i)
		words[i].store(packed[i], PAYLOAD_STORE);
}

void load_name(const Word (&words)[NAME_WORDS], char (&name)[MAX_NAME])
{
	uint32_t packed[NAME_WORDS];
	for (size_t i = 0; i < NAME_WORDS; ++i)
		packed[i] = words[i].load(PAYLOAD_LOAD);
	std::memcpy(name, packed, sizeof(name));
	name[MAX_NAME - 1] = '\0';
}

bool valid_name(const std::string &name)
{
	return !name.empty() && name.size() < MAX_NAME && name.find('\0') == std::string::npos;
}

// Copies a slot under its sequence lock; false when it stayed odd too long.
bool snapshot(const GroupSlot &slot, Snapshot *out)
{
	using clock = std::chrono::steady_clock;
	clock::time_point deadline {};
	for (unsigned attempt = 0;; ++attempt) {
		const uint32_t before = slot.sequence.load(std::memory_order_acquire);
		if (!(before & 1)) {
			out->used = slot.used.load(PAYLOAD_LOAD);
			load_name(slot.name, out->name);
			out->count = slot.count.load(PAYLOAD_LOAD);
			for (size_t i = 0; i < MAX_MEMBERS; ++i) {
				load_name(slot.members[i].name, out->members[i].name);
				out->members[i].bits = slot.members[i].bits.load(PAYLOAD_LOAD);
			}
			acquire_fence();
			if (slot.sequence.load(std::memory_order_relaxed) == before)
				return true;
		}

		if (attempt < 64)
			continue;
		if (attempt == 64)
			deadline = clock::now() + READ_PATIENCE;
		else if (clock::now() > deadline)
			return false;
		sched_yield();
	}
}

// A zombie counts as dead: a writer whose parent has not reaped it yet will
// never let go of the lock either.
bool process_alive(pid_t pid)
{
	if (kill(pid, 0) != 0 && errno == ESRCH)
		return false;

	char path[32];
	std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
	FILE *stat = std::fopen(path, "re");
	if (!stat)
		return true;
	char line[512];
	const bool read = std::fgets(line, sizeof(line), stat) != nullptr;
	std::fclose(stat);
	// "pid (comm) state ...": the command may itself hold parentheses.
	const char *end = read ? std::strrchr(line, ')') : nullptr;
	return !(end && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X'));
}

struct Layout {
	Word magic;
	Word version;
	Word max_groups;
	Word max_members;
	Word max_name;
	Word writer; // pid of the process writing, 0 when none
	Word reserved[2];
	GroupSlot groups[MAX_GROUPS];
};

using Segment = Layout;

// Serialises writers, also across processes; false when the caller takes over
// from a writer that died, whose half-written groups must then be dropped.
bool lock_writer(Segment &segment)
{
	const auto self = static_cast<uint32_t>(getpid());
	for (;;) {
		uint32_t owner = 0;
		if (segment.writer.compare_exchange_weak(owner, self, std::memory_order_acquire,
							 std::memory_order_relaxed))
			return true;
		if (owner != 0 && owner != self && !process_alive(static_cast<pid_t>(owner))
		    && segment.writer.compare_exchange_strong(
			    owner, self, std::memory_order_acquire, std::memory_order_relaxed))
			return false;
		sched_yield();
	}
}

void unlock_writer(Segment &segment)
{
	segment.writer.store(0, std::memory_order_release);
}

// Only the writer holding the lock changes a sequence.
void begin_write(GroupSlot &slot)
{
	const uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
	slot.sequence.store(sequence | 1, std::memory_order_relaxed);
	release_fence();
}

void end_write(GroupSlot &slot)
{
	const uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
	slot.sequence.store((sequence | 1) + 1, std::memory_order_release);
}

void clear_slot(GroupSlot &slot)
{
	begin_write(slot);
	slot.used.store(0, PAYLOAD_STORE);
	slot.count.store(0, PAYLOAD_STORE);
	end_write(slot);
}

// After a writer died: every group it left odd is dropped.
void drop_torn_groups(Segment &segment)
{
	for (GroupSlot &slot : segment.groups)
		if (slot.sequence.load(std::memory_order_relaxed) & 1)
			clear_slot(slot);
}

// Run with the writer lock held, so slots change only under our hands.
GroupSlot *find_slot(Segment &segment, const std::string &group)
{
	Snapshot copy;
	for (GroupSlot &slot : segment.groups)
		if (snapshot(slot, &copy) && copy.used && group == copy.name)
			return &slot;
	return nullptr;
}

GroupSlot *free_slot(Segment &segment)
{
	for (GroupSlot &slot : segment.groups)
		if (!slot.used.load(std::memory_order_relaxed))
			return &slot;
	return nullptr;
}

class WriterLock
{
public:
	explicit WriterLock(Segment &segment) : segment_(segment)
	{
		if (!lock_writer(segment_))
			drop_torn_groups(segment_);
	}
	~WriterLock() { unlock_writer(segment_); }

	WriterLock(const WriterLock &) = delete;
	WriterLock &operator=(const WriterLock &) = delete;

private:
	Segment &segment_;
};

std::string errno_text(const std::string &what, const std::string &path)
{
	return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

struct Store::Segment : Layout { };

Member int_member(const std::string &name, int32_t value)
{
	return { name, static_cast<uint32_t>(value) };
}

Member float_member(const std::string &name, float value)
{
	uint32_t bits;
	static_assert(sizeof(bits) == sizeof(value), "a float is one 32-bit word");
	std::memcpy(&bits, &value, sizeof(bits));
	return { name, bits };
}

Store::Store(std::string path, int fd, Segment *segment, bool writable)
	: path_(std::move(path)), fd_(fd), segment_(segment), writable_(writable)
{ }

Store::~Store()
{
	munmap(segment_, sizeof(Segment));
	if (fd_ >= 0)
		close(fd_);
}

std::unique_ptr<Store> Store::map(const std::string &path, int fd, bool writable, bool reset,
				  std::string *error)
{
	const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
	const int flags = fd >= 0 ? MAP_SHARED : MAP_SHARED | MAP_ANONYMOUS;
	void *memory = mmap(nullptr, sizeof(Segment), protection, flags, fd, 0);
	if (memory == MAP_FAILED) {
		if (error)
			*error = errno_text("cannot map", path);
		if (fd >= 0)
			close(fd);
		return nullptr;
	}
	auto *segment = static_cast<Segment *>(memory);

	const bool valid = segment->magic.load(std::memory_order_acquire) == MAGIC
		&& segment->version.load(std::memory_order_relaxed) == VERSION
		&& segment->max_groups.load(std::memory_order_relaxed) == MAX_GROUPS
		&& segment->max_members.load(std::memory_order_relaxed) == MAX_MEMBERS
		&& segment->max_name.load(std::memory_order_relaxed) == MAX_NAME;
	if (!reset && !valid) {
		if (error)
			*error = path + " is not a group store of this version";
		munmap(memory, sizeof(Segment));
		if (fd >= 0)
			close(fd);
		return nullptr;
	}

	if (reset && valid) {
		// Readers may have it mapped: empty it group by group, each under its lock.
		WriterLock lock(*segment);
		for (GroupSlot &slot : segment->groups)
			clear_slot(slot);
	} else if (reset) {
		// A new (zero-filled) or foreign file: lay it out, the magic last.
		segment->magic.store(0, std::memory_order_relaxed);
		segment->version.store(VERSION, std::memory_order_relaxed);
		segment->max_groups.store(MAX_GROUPS, std::memory_order_relaxed);
		segment->max_members.store(MAX_MEMBERS, std::memory_order_relaxed);
		segment->max_name.store(MAX_NAME, std::memory_order_relaxed);
		segment->writer.store(0, std::memory_order_relaxed);
		for (GroupSlot &slot : segment->groups) {
			slot.sequence.store(0, std::memory_order_relaxed);
			slot.used.store(0, std::memory_order_relaxed);
			slot.count.store(0, std::memory_order_relaxed);
		}
		segment->magic.store(MAGIC, std::memory_order_release);
	}

	return std::unique_ptr<Store>(new Store(path, fd, segment, writable));
}

std::unique_ptr<Store> Store::create(const std::string &path, std::string *error)
{
	const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
	if (fd < 0) {
		if (error)
			*error = errno_text("cannot create", path);
		return nullptr;
	}

	struct stat info;
	if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
		if (error)
			*error = path + " is not a regular file";
		close(fd);
		return nullptr;
	}
	if (static_cast<size_t>(info.st_size) < sizeof(Segment)
	    && ftruncate(fd, sizeof(Segment)) != 0) {
		if (error)
			*error = errno_text("cannot size", path);
		close(fd);
		return nullptr;
	}

	return map(path, fd, true, true, error);
}

std::unique_ptr<Store> Store::open(const std::string &path, std::string *error)
{
	bool writable = true;
	int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
	if (fd < 0 && (errno == EACCES || errno == EROFS)) {
		writable = false;
		fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
	}
	if (fd < 0) {
		if (error)
			*error = errno_text("cannot open", path);
		return nullptr;
	}

	// Mapping past the end of a short file would fault on the first read.
	struct stat info;
	if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)
	    || static_cast<size_t>(info.st_size) < sizeof(Segment)) {
		if (error)
			*error = path + " is not a group store of this version";
		close(fd);
		return nullptr;
	}

	return map(path, fd, writable, false, error);
}

std::unique_ptr<Store> Store::anonymous(std::string *error)
{
	return map("(anonymous)", -1, true, true, error);
}

bool Store::publish(const std::string &group, const std::vector<Member> &members)
{
	if (!writable_ || !valid_name(group) || members.size() > MAX_MEMBERS)
		return false;
	for (const Member &member : members)
		if (!valid_name(member.name))
			return false;

	WriterLock lock(*segment_);
	GroupSlot *slot = find_slot(*segment_, group);
	if (!slot)
		slot = free_slot(*segment_);
	if (!slot)
		return false;

	begin_write(*slot);
	slot->used.store(1, PAYLOAD_STORE);
	store_name(slot->name, group);
	slot->count.store(static_cast<uint32_t>(members.size()), PAYLOAD_STORE);
	static const std::string unused;
	for (size_t i = 0; i < MAX_MEMBERS; ++i) {
		MemberSlot &place = slot->members[i];
		store_name(place.name, i < members.size() ? members[i].name : unused);
		place.bits.store(i < members.size() ? members[i].bits : 0, PAYLOAD_STORE);
	}
	end_write(*slot);
	return true;
}

void Store::remove(const std::string &group)
{
	if (!writable_)
		return;

	WriterLock lock(*segment_);
	if (GroupSlot *slot = find_slot(*segment_, group))
		clear_slot(*slot);
}

void Store::clear()
{
	if (!writable_)
		return;

	WriterLock lock(*segment_);
	for (GroupSlot &slot : segment_->groups)
		if (slot.used.load(std::memory_order_relaxed))
			clear_slot(slot);
}

bool Store::read(const std::string &group, std::vector<Member> *members) const
{
	Snapshot copy;
	for (const GroupSlot &slot : segment_->groups) {
		if (!snapshot(slot, &copy) || !copy.used || group != copy.name)
			continue;
		if (members) {
			members->clear();
			const size_t count = copy.count < MAX_MEMBERS ? copy.count : MAX_MEMBERS;
			for (size_t i = 0; i < count; ++i)
				members->push_back({ copy.members[i].name, copy.members[i].bits });
		}
		return true;
	}
	return false;
}

int32_t Store::writer() const
{
	return static_cast<int32_t>(segment_->writer.load(std::memory_order_relaxed));
}

namespace {

std::mutex current_lock;
std::unique_ptr<Store> attached;

} // namespace

bool attach(const std::string &path, std::string *error)
{
	std::unique_ptr<Store> store = Store::open(path, error);
	if (!store)
		return false;

	std::lock_guard<std::mutex> guard(current_lock);
	attached = std::move(store);
	return true;
}

Store &local()
{
	// Never unmapped: readers in atexit handlers may still look at it.
	static Store *const store = [] {
		std::string error;
		std::unique_ptr<Store> made = Store::anonymous(&error);
		if (!made) {
			// Reached from sc_get_group: nothing may be thrown into C.
			std::fprintf(stderr, "group store: %s\n", error.c_str());
			std::abort();
		}
		return made.release();
	}();
	return *store;
}

void detach()
{
	std::lock_guard<std::mutex> guard(current_lock);
	attached.reset();
}

bool read_current(const std::string &group, std::vector<Member> *members)
{
	std::lock_guard<std::mutex> guard(current_lock);
	return (attached ? *attached : local()).read(group, members);
}

} // namespace vantrel::groupstore
