// group_store_shm.cpp - the group store in a shared mapping, each group under a sequence lock
//
// Every word of the mapping is a std::atomic<uint32_t>, so readers and the
// writer never race on plain memory (the sanitizers see only atomic accesses).
// A group is written as: sequence made odd, release fence, payload, sequence
// made even with release. A reader loads the sequence with acquire, copies the
// payload, issues an acquire fence and loads the sequence again; the copy is
// kept only if both loads saw the same even value.
//
// Writers serialise on a lock on the file (flock), which the kernel lets go
// of when its holder dies, and which they wait for a bounded time only.
// Whoever holds it drops the groups left odd: only a writer that died while
// writing (or a crafted file) leaves them so. Readers take no lock.
//
// A file shrunk under a mapping turns an access past its new end into
// SIGBUS. Every access to a mapping runs under a guard that turns such a fault
// into an error of that store, which is then used no more.
#include "group_store_shm.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace vantrel::groupstore {

namespace {

using Word = std::atomic<uint32_t>;
static_assert(Word::is_always_lock_free, "the store is shared between processes");
static_assert(sizeof(Word) == sizeof(uint32_t), "one atomic per 32-bit word");

constexpr uint32_t MAGIC = FILE_MAGIC;
constexpr uint32_t VERSION = FILE_VERSION;
static_assert(MAX_NAME % sizeof(uint32_t) == 0, "names fill whole words");
static_assert(MAX_GROUPS <= 64, "a read tracks the slots it waits for in one 64-bit mask");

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

// Copies of a slot tried before a read starts to count time.
constexpr unsigned QUICK_TRIES = 64;

std::atomic<int64_t> read_patience_us {
	std::chrono::duration_cast<std::chrono::microseconds>(READ_PATIENCE).count()
};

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

struct Layout {
	Word magic;
	Word version;
	Word max_groups;
	Word max_members;
	Word max_name;
	Word reserved[3];
	GroupSlot groups[MAX_GROUPS];
};

static_assert(sizeof(GroupSlot) == SLOT_WORDS * sizeof(uint32_t), "the slot of the file");
static_assert(sizeof(Layout) == FILE_SIZE, "the file as documented");
static_assert(offsetof(Layout, groups) == HEADER_WORDS * sizeof(uint32_t), "the header");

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

/* Faults of a mapping whose file shrank */

struct FaultGuard {
	uintptr_t begin;
	uintptr_t end;
	sigjmp_buf resume;
};

thread_local FaultGuard *active_guard = nullptr;
struct sigaction previous_bus_action;
std::once_flag bus_handler_installed;

void on_bus_error(int number, siginfo_t *info, void *context)
{
	const FaultGuard *guard = active_guard;
	const auto address = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
	if (guard && address >= guard->begin && address < guard->end)
		siglongjmp(const_cast<FaultGuard *>(guard)->resume, 1);

	// Not a store's fault: what would have happened without this handler.
	if (previous_bus_action.sa_flags & SA_SIGINFO) {
		previous_bus_action.sa_sigaction(number, info, context);
	} else if (previous_bus_action.sa_handler != SIG_DFL
		   && previous_bus_action.sa_handler != SIG_IGN) {
		previous_bus_action.sa_handler(number);
	} else {
		// The access runs again on return and ends the process as SIGBUS does.
		signal(SIGBUS, SIG_DFL);
	}
}

void install_bus_handler()
{
	std::call_once(bus_handler_installed, [] {
		struct sigaction action = {};
		action.sa_sigaction = on_bus_error;
		// Not blocked while it runs, so that leaving it by siglongjmp leaves
		// the signal mask as it was without saving it on every access.
		action.sa_flags = SA_SIGINFO | SA_NODEFER;
		sigemptyset(&action.sa_mask);
		sigaction(SIGBUS, &action, &previous_bus_action);
	});
}

// Runs access() on the mapping at segment; false when it faulted. access may
// hold plain data only: a fault leaves it by a long jump.
template <typename Access> bool guarded(const Layout *segment, Access &&access)
{
	FaultGuard guard;
	guard.begin = reinterpret_cast<uintptr_t>(segment);
	guard.end = guard.begin + sizeof(Layout);
	FaultGuard *const outer = active_guard;
	if (sigsetjmp(guard.resume, 0) != 0) {
		active_guard = outer;
		return false;
	}
	active_guard = &guard;
	std::atomic_signal_fence(std::memory_order_seq_cst);
	access();
	std::atomic_signal_fence(std::memory_order_seq_cst);
	active_guard = outer;
	return true;
}

/* Slots */

void store_name(Word (&words)[NAME_WORDS], const char *name, size_t length)
{
	uint32_t packed[NAME_WORDS] = {};
	std::memcpy(packed, name, length);
	for (size_t i = 0; i < NAME_WORDS; ++i)
		words[i].store(packed[i], PAYLOAD_STORE);
}

void load_name(const Word (&words)[NAME_WORDS], char (&name)[MAX_NAME],
	       std::memory_order order = PAYLOAD_LOAD)
{
	uint32_t packed[NAME_WORDS];
	for (size_t i = 0; i < NAME_WORDS; ++i)
		packed[i] = words[i].load(order);
	std::memcpy(name, packed, sizeof(name));
	name[MAX_NAME - 1] = '\0';
}

bool valid_name(const std::string &name)
{
	return !name.empty() && name.size() < MAX_NAME && name.find('\0') == std::string::npos;
}

bool valid_header(const Layout &segment)
{
	return segment.magic.load(std::memory_order_acquire) == MAGIC
		&& segment.version.load(std::memory_order_relaxed) == VERSION
		&& segment.max_groups.load(std::memory_order_relaxed) == MAX_GROUPS
		&& segment.max_members.load(std::memory_order_relaxed) == MAX_MEMBERS
		&& segment.max_name.load(std::memory_order_relaxed) == MAX_NAME;
}

// One copy of a slot under its sequence lock; false when it was mid-write.
bool try_snapshot(const GroupSlot &slot, Snapshot *out)
{
	const uint32_t before = slot.sequence.load(std::memory_order_acquire);
	if (before & 1)
		return false;
	out->used = slot.used.load(PAYLOAD_LOAD);
	load_name(slot.name, out->name);
	out->count = slot.count.load(PAYLOAD_LOAD);
	for (size_t i = 0; i < MAX_MEMBERS; ++i) {
		load_name(slot.members[i].name, out->members[i].name);
		out->members[i].bits = slot.members[i].bits.load(PAYLOAD_LOAD);
	}
	acquire_fence();
	return slot.sequence.load(std::memory_order_relaxed) == before;
}

bool holds(const Snapshot &copy, const char *group)
{
	return copy.used && std::strcmp(copy.name, group) == 0;
}

enum class Found { Yes, No, MidWrite };

// Finds group: first every slot with a few quick tries, then the slots that
// were mid-write again, all of them within one patience for the whole read.
Found read_group(const Layout &segment, const char *group, Snapshot *out)
{
	uint64_t pending = 0;
	for (size_t i = 0; i < MAX_GROUPS; ++i) {
		bool copied = false;
		for (unsigned attempt = 0; attempt < QUICK_TRIES && !copied; ++attempt)
			copied = try_snapshot(segment.groups[i], out);
		if (!copied)
			pending |= uint64_t { 1 } << i;
		else if (holds(*out, group))
			return Found::Yes;
	}

	using clock = std::chrono::steady_clock;
	const clock::time_point deadline
		= clock::now() + std::chrono::microseconds(read_patience_us.load());
	while (pending) {
		for (size_t i = 0; i < MAX_GROUPS; ++i) {
			const uint64_t bit = uint64_t { 1 } << i;
			if (!(pending & bit) || !try_snapshot(segment.groups[i], out))
				continue;
			if (holds(*out, group))
				return Found::Yes;
			pending &= ~bit;
		}
		if (pending && clock::now() > deadline)
			return Found::MidWrite;
		sched_yield();
	}
	return Found::No;
}

/* Writing, with the writer lock held: slots change only under our hands */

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

// A slot left odd was being written by a writer that died (or was made so).
void drop_torn_groups(Layout &segment)
{
	for (GroupSlot &slot : segment.groups)
		if (slot.sequence.load(std::memory_order_relaxed) & 1)
			clear_slot(slot);
}

GroupSlot *find_slot(Layout &segment, const char *group)
{
	char name[MAX_NAME];
	for (GroupSlot &slot : segment.groups) {
		if (!slot.used.load(std::memory_order_relaxed))
			continue;
		load_name(slot.name, name, std::memory_order_relaxed);
		if (std::strcmp(name, group) == 0)
			return &slot;
	}
	return nullptr;
}

GroupSlot *free_slot(Layout &segment)
{
	for (GroupSlot &slot : segment.groups)
		if (!slot.used.load(std::memory_order_relaxed))
			return &slot;
	return nullptr;
}

void lay_out(Layout &segment)
{
	// The magic last: a reader that sees it sees the rest.
	segment.magic.store(0, std::memory_order_relaxed);
	segment.version.store(VERSION, std::memory_order_relaxed);
	segment.max_groups.store(MAX_GROUPS, std::memory_order_relaxed);
	segment.max_members.store(MAX_MEMBERS, std::memory_order_relaxed);
	segment.max_name.store(MAX_NAME, std::memory_order_relaxed);
	for (Word &word : segment.reserved)
		word.store(0, std::memory_order_relaxed);
	for (GroupSlot &slot : segment.groups) {
		slot.sequence.store(0, std::memory_order_relaxed);
		slot.used.store(0, std::memory_order_relaxed);
		slot.count.store(0, std::memory_order_relaxed);
	}
	segment.magic.store(MAGIC, std::memory_order_release);
}

/* Files */

std::string errno_text(const std::string &path, const std::string &what, int number = errno)
{
	return path + ": " + what + ": " + std::strerror(number);
}

bool fail(std::string *error, const std::string &text)
{
	if (error)
		*error = text;
	return false;
}

// The lock every writer of the file takes, held until it goes out of scope.
class FileLock
{
public:
	~FileLock()
	{
		if (fd_ >= 0)
			flock(fd_, LOCK_UN);
	}

	bool take(int fd, const std::string &path, std::string *error)
	{
		using clock = std::chrono::steady_clock;
		const clock::time_point deadline = clock::now() + LOCK_PATIENCE;
		long pause_ns = 20000;
		for (;;) {
			if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
				fd_ = fd;
				return true;
			}
			if (errno != EWOULDBLOCK && errno != EINTR)
				return fail(error, errno_text(path, "cannot take the writer lock"));
			if (clock::now() > deadline)
				return fail(error,
					    path + ": another process held the writer lock for "
						    + std::to_string(LOCK_PATIENCE.count())
						    + " ms: not written");
			const timespec pause = { 0, pause_ns };
			nanosleep(&pause, nullptr);
			pause_ns = std::min(pause_ns * 2, 5000000L);
		}
	}

private:
	int fd_ = -1;
};

// What is at fd must be a regular file of this user's own that nobody else
// may write, at least as long as a store.
bool check_file(int fd, const std::string &path, std::string *error)
{
	struct stat info;
	if (fstat(fd, &info) != 0)
		return fail(error, errno_text(path, "cannot examine it"));
	if (!S_ISREG(info.st_mode))
		return fail(error, path + ": not a regular file: refused");
	if (info.st_uid != geteuid())
		return fail(error,
			    path + ": belongs to uid " + std::to_string(info.st_uid)
				    + ", not to this user (uid " + std::to_string(geteuid())
				    + "): refused");
	if (info.st_mode & (S_IWGRP | S_IWOTH)) {
		char mode[8];
		std::snprintf(mode, sizeof(mode), "%04o",
			      static_cast<unsigned>(info.st_mode & 07777));
		return fail(error, path + ": others may write it (mode " + mode + "): refused");
	}
	if (static_cast<size_t>(info.st_size) < sizeof(Layout))
		return fail(error,
			    path + ": not a group store of this version ("
				    + std::to_string(info.st_size)
				    + " bytes): refused, left unchanged");
	return true;
}

Layout *map_layout(int fd, bool writable)
{
	const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
	const int flags = fd >= 0 ? MAP_SHARED : MAP_SHARED | MAP_ANONYMOUS;
	void *memory = mmap(nullptr, sizeof(Layout), protection, flags, fd, 0);
	return memory == MAP_FAILED ? nullptr : static_cast<Layout *>(memory);
}

// A temporary file, removed unless it was linked into place.
class TempFile
{
public:
	explicit TempFile(std::string pattern) : name_(std::move(pattern)) { }
	~TempFile()
	{
		if (made_)
			unlink(name_.c_str());
	}

	UniqueFd make()
	{
		UniqueFd fd(mkostemp(&name_[0], O_CLOEXEC));
		made_ = fd.valid();
		return fd;
	}
	const std::string &name() const { return name_; }

private:
	std::string name_;
	bool made_ = false;
};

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

std::string default_path()
{
	const char *runtime = std::getenv("XDG_RUNTIME_DIR");
	if (runtime && *runtime == '/')
		return std::string(runtime) + "/vantrel-groups";
	return "/dev/shm/vantrel-" + std::to_string(geteuid()) + "/groups";
}

bool make_private_dir(const std::string &dir, std::string *error)
{
	if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
		return fail(error, errno_text(dir, "cannot make the directory"));
	UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	if (!fd)
		return fail(
			error,
			errno == ELOOP || errno == ENOTDIR
				? dir + ": not a directory of its own (a link or a file): refused"
				: errno_text(dir, "cannot open the directory"));
	struct stat info;
	if (fstat(fd.get(), &info) != 0)
		return fail(error, errno_text(dir, "cannot examine it"));
	if (info.st_uid != geteuid())
		return fail(error,
			    dir + ": belongs to uid " + std::to_string(info.st_uid)
				    + ", not to this user (uid " + std::to_string(geteuid())
				    + "): refused");
	if (info.st_mode & 077) {
		char mode[8];
		std::snprintf(mode, sizeof(mode), "%04o",
			      static_cast<unsigned>(info.st_mode & 07777));
		return fail(error,
			    dir + ": others may use it (mode " + mode
				    + "; it must be 0700): refused");
	}
	return true;
}

Store::Store(std::string path, UniqueFd fd, Segment *segment, bool writable)
	: path_(std::move(path)), fd_(std::move(fd)), segment_(segment), writable_(writable)
{ }

Store::~Store()
{
	munmap(segment_, sizeof(Segment));
}

bool Store::lose(std::string *error) const
{
	lost_ = true;
	std::string size;
	struct stat info;
	if (fd_ && fstat(fd_.get(), &info) == 0)
		size = " (now " + std::to_string(info.st_size) + " of "
			+ std::to_string(sizeof(Segment)) + " bytes)";
	return fail(error,
		    path_ + ": the file shrank under its mapping" + size
			    + ": the store is no longer used");
}

std::unique_ptr<Store> Store::map(const std::string &path, UniqueFd fd, bool writable,
				  std::string *error)
{
	install_bus_handler();
	Layout *layout = map_layout(fd.get(), writable);
	if (!layout) {
		fail(error, errno_text(path, "cannot map it"));
		return nullptr;
	}
	auto *segment = static_cast<Segment *>(layout);
	std::unique_ptr<Store> store(new Store(path, std::move(fd), segment, writable));

	bool valid = false;
	if (!guarded(layout, [&] { valid = valid_header(*layout); })) {
		store->lose(error);
		return nullptr;
	}
	if (!valid) {
		fail(error, path + ": not a group store of this version: refused, left unchanged");
		return nullptr;
	}
	return store;
}

std::unique_ptr<Store> Store::open(const std::string &path, std::string *error, bool *missing)
{
	if (missing)
		*missing = false;
	bool writable = true;
	// Non-blocking, so that a FIFO put in its place cannot hold the open.
	const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
	UniqueFd fd(::open(path.c_str(), O_RDWR | flags));
	if (!fd && (errno == EACCES || errno == EROFS)) {
		writable = false;
		fd.reset(::open(path.c_str(), O_RDONLY | flags));
	}
	if (!fd) {
		if (errno == ENOENT && missing)
			*missing = true;
		fail(error,
		     errno == ELOOP ? path + ": a symbolic link: refused"
				    : errno_text(path, "cannot open it"));
		return nullptr;
	}
	if (!check_file(fd.get(), path, error))
		return nullptr;
	return map(path, std::move(fd), writable, error);
}

bool Store::check(const std::string &path, std::string *error)
{
	bool missing = false;
	std::unique_ptr<Store> store = open(path, error, &missing);
	if (missing) {
		// Nothing there yet: the directory must let this user make it.
		const size_t slash = path.rfind('/');
		const std::string dir = slash == std::string::npos ? "."
			: slash == 0                               ? "/"
								   : path.substr(0, slash);
		if (access(dir.c_str(), W_OK | X_OK) != 0)
			return fail(error, errno_text(path, "cannot create store"));
		return true;
	}
	if (store && !store->writable_)
		return fail(error, path + ": this user may not write it: refused");
	return store != nullptr;
}

std::unique_ptr<Store> Store::make(const std::string &path, bool *raced, std::string *error)
{
	*raced = false;
	TempFile temp(path + ".new-XXXXXX");
	UniqueFd fd = temp.make();
	if (!fd) {
		fail(error, errno_text(path, "cannot create store"));
		return nullptr;
	}
	// Pages of their own now: a full file system refuses here, not with
	// SIGBUS on a later write into the mapping.
	const int failed = posix_fallocate(fd.get(), 0, sizeof(Segment));
	if (failed != 0) {
		fail(error, errno_text(path, "cannot create store", failed));
		return nullptr;
	}
	install_bus_handler();
	Layout *layout = map_layout(fd.get(), true);
	if (!layout) {
		fail(error, errno_text(path, "cannot map it"));
		return nullptr;
	}
	std::unique_ptr<Store> store(
		new Store(path, std::move(fd), static_cast<Segment *>(layout), true));
	if (!guarded(layout, [&] { lay_out(*layout); })) {
		store->lose(error);
		return nullptr;
	}
	// Like O_EXCL: fails if something appeared at path meanwhile.
	if (link(temp.name().c_str(), path.c_str()) != 0) {
		*raced = errno == EEXIST;
		fail(error, errno_text(path, "cannot create store"));
		return nullptr;
	}
	return store;
}

std::unique_ptr<Store> Store::create(const std::string &path, std::string *error)
{
	// Twice: a store another process made between our look and our link is taken.
	for (int attempt = 0; attempt < 2; ++attempt) {
		bool missing = false;
		std::unique_ptr<Store> store = open(path, error, &missing);
		if (store) {
			if (!store->writable_) {
				fail(error, path + ": this user may not write it: refused");
				return nullptr;
			}
			return store->clear(error) ? std::move(store) : nullptr;
		}
		if (!missing)
			return nullptr;
		bool raced = false;
		store = make(path, &raced, error);
		if (store || !raced)
			return store;
	}
	return nullptr;
}

std::unique_ptr<Store> Store::anonymous(std::string *error)
{
	install_bus_handler();
	Layout *layout = map_layout(-1, true);
	if (!layout) {
		fail(error, std::string("cannot map an anonymous store: ") + std::strerror(errno));
		return nullptr;
	}
	lay_out(*layout);
	return std::unique_ptr<Store>(
		new Store("(anonymous)", UniqueFd(), static_cast<Segment *>(layout), true));
}

template <typename Change> bool Store::write(Change change, std::string *error)
{
	if (!writable_)
		return fail(error, path_ + ": opened read-only: not written");

	std::lock_guard<std::mutex> one_at_a_time(writing_);
	if (lost_)
		return lose(error);
	FileLock lock;
	if (fd_ && !lock.take(fd_.get(), path_, error))
		return false;

	Layout *segment = segment_;
	bool valid = false;
	bool changed = false;
	if (!guarded(segment, [&] {
		    valid = valid_header(*segment);
		    if (valid) {
			    drop_torn_groups(*segment);
			    changed = change(*segment);
		    }
	    }))
		return lose(error);
	if (!valid) {
		lost_ = true;
		return fail(error,
			    path_ + ": no longer a group store of this version: not written");
	}
	return changed;
}

bool Store::publish(const std::string &group, const std::vector<Member> &members,
		    std::string *error)
{
	if (!valid_name(group))
		return fail(error, "bad group name '" + group + "'");
	if (members.size() > MAX_MEMBERS)
		return fail(error,
			    "group " + group + ": " + std::to_string(members.size())
				    + " members, at most " + std::to_string(MAX_MEMBERS) + " fit");
	for (const Member &member : members)
		if (!valid_name(member.name))
			return fail(error,
				    "group " + group + ": bad member name '" + member.name + "'");

	bool full = false;
	const bool written = write(
		[&](Layout &segment) {
			GroupSlot *slot = find_slot(segment, group.c_str());
			if (!slot)
				slot = free_slot(segment);
			if (!slot) {
				full = true;
				return false;
			}
			begin_write(*slot);
			slot->used.store(1, PAYLOAD_STORE);
			store_name(slot->name, group.data(), group.size());
			slot->count.store(static_cast<uint32_t>(members.size()), PAYLOAD_STORE);
			for (size_t i = 0; i < MAX_MEMBERS; ++i) {
				MemberSlot &place = slot->members[i];
				const bool given = i < members.size();
				store_name(place.name, given ? members[i].name.data() : "",
					   given ? members[i].name.size() : 0);
				place.bits.store(given ? members[i].bits : 0, PAYLOAD_STORE);
			}
			end_write(*slot);
			return true;
		},
		error);
	if (full)
		return fail(error,
			    path_ + ": full (" + std::to_string(MAX_GROUPS) + " groups): " + group
				    + " not written");
	return written;
}

bool Store::remove(const std::string &group, std::string *error)
{
	if (!valid_name(group))
		return true;
	return write(
		[&](Layout &segment) {
			if (GroupSlot *slot = find_slot(segment, group.c_str()))
				clear_slot(*slot);
			return true;
		},
		error);
}

bool Store::clear(std::string *error)
{
	return write(
		[](Layout &segment) {
			for (GroupSlot &slot : segment.groups)
				if (slot.used.load(std::memory_order_relaxed))
					clear_slot(slot);
			return true;
		},
		error);
}

bool Store::read(const std::string &group, std::vector<Member> *members, std::string *error) const
{
	if (error)
		error->clear();
	if (lost_)
		return lose(error);
	if (!valid_name(group))
		return false;

	const Layout *segment = segment_;
	const char *name = group.c_str();
	Snapshot copy;
	bool valid = false;
	Found found = Found::No;
	if (!guarded(segment, [&] {
		    valid = valid_header(*segment);
		    if (valid)
			    found = read_group(*segment, name, &copy);
	    }))
		return lose(error);
	if (!valid) {
		lost_ = true;
		return fail(error, path_ + ": no longer a group store of this version: not read");
	}
	if (found == Found::MidWrite)
		return fail(error,
			    path_ + ": a group stayed mid-write for "
				    + std::to_string(read_patience_us.load() / 1000)
				    + " ms: " + group + " not read");
	if (found == Found::No)
		return false;

	if (members) {
		members->clear();
		const size_t count = copy.count < MAX_MEMBERS ? copy.count : MAX_MEMBERS;
		for (size_t i = 0; i < count; ++i)
			members->push_back({ copy.members[i].name, copy.members[i].bits });
	}
	return true;
}

void set_read_patience(std::chrono::microseconds patience)
{
	read_patience_us.store(patience.count());
}

} // namespace vantrel::groupstore
