// group_store_shm.h - the shared group store: named groups of 32-bit members in a mapped file
//
// The camera publishes values such as PTZ_POSITION_IS1 into a store that any
// process may read. On a workstation the store is a memory-mapped file of the
// user's own (by default in $XDG_RUNTIME_DIR, else in a private directory
// under /dev/shm) shared by the simulator, which writes, and the host or test
// that reads through sc_get_group. Each group is written under a sequence
// lock, so a reader never sees a torn or half-written group; writers take a
// lock on the file, for a bounded time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "unique_fd.h"

namespace vantrel::groupstore {

constexpr size_t MAX_GROUPS = 64;
constexpr size_t MAX_MEMBERS = 8;
constexpr size_t MAX_NAME = 32; // including the terminating NUL

// The file, 32-bit words in the machine's byte order: a header of
// HEADER_WORDS (FILE_MAGIC, FILE_VERSION, MAX_GROUPS, MAX_MEMBERS, MAX_NAME,
// three unused), then MAX_GROUPS slots of SLOT_WORDS: sequence (odd while
// the group is written), used (0 or not), the group name (NAME_WORDS, NUL
// padded), the member count, then MAX_MEMBERS members of a name (NAME_WORDS)
// and a value (1). It may be longer; only FILE_SIZE bytes are used.
constexpr uint32_t FILE_MAGIC = 0x56475331; // "VGS1"
constexpr uint32_t FILE_VERSION = 2;        // 1 kept a writer's pid in the first unused word
constexpr size_t NAME_WORDS = MAX_NAME / sizeof(uint32_t);
constexpr size_t HEADER_WORDS = 8;
constexpr size_t SLOT_WORDS = 3 + NAME_WORDS + MAX_MEMBERS * (NAME_WORDS + 1);
constexpr size_t FILE_SIZE = sizeof(uint32_t) * (HEADER_WORDS + MAX_GROUPS * SLOT_WORDS);

// How long a writer waits for the lock another writer holds, and how long a
// reader waits, per read, for groups found mid-write.
constexpr auto LOCK_PATIENCE = std::chrono::milliseconds(250);
constexpr auto READ_PATIENCE = std::chrono::milliseconds(100);
// How often a reader waiting for a store that is not there yet looks again.
constexpr auto ATTACH_RETRY = std::chrono::milliseconds(200);

struct Member {
	std::string name;
	uint32_t bits; // the 32-bit word: an int32 or the bits of a float
};

inline bool operator==(const Member &a, const Member &b)
{
	return a.name == b.name && a.bits == b.bits;
}

Member int_member(const std::string &name, int32_t value);
Member float_member(const std::string &name, float value);

// The store a user's tools share when given no path:
// $XDG_RUNTIME_DIR/vantrel-groups, else /dev/shm/vantrel-<uid>/groups.
std::string default_path();
// Makes dir (mode 0700) unless it is there, then checks that it is a
// directory of this user's own that nobody else may enter or write: not a
// symbolic link, owned by the user, no permission for group or others.
bool make_private_dir(const std::string &dir, std::string *error);

class Store
{
public:
	// Whether create() would take path, without changing anything there:
	// nothing is there yet, or a store of this version that belongs to this
	// user and that nobody else may write.
	static bool check(const std::string &path, std::string *error);
	// Takes the store at path and empties it group by group (readers may have
	// it mapped), or makes a new one: mode 0600, its space reserved, laid out
	// under a temporary name and linked into place, so that it appears whole
	// and never replaces what another process made meanwhile. Anything else at
	// path is refused and left as it is.
	static std::unique_ptr<Store> create(const std::string &path, std::string *error);
	// Maps an existing store, read-only when it may not be written, with the
	// same checks; *missing (if given) tells "nothing at path" from a refusal.
	static std::unique_ptr<Store> open(const std::string &path, std::string *error,
					   bool *missing = nullptr);
	// A store in an anonymous shared mapping, private to this process (its
	// children made with fork() see it, but only one process may write it).
	static std::unique_ptr<Store> anonymous(std::string *error);
	~Store();

	Store(const Store &) = delete;
	Store &operator=(const Store &) = delete;

	// Writer side: replaces the group's members as one update. False, with a
	// reason, when the store is full, a name is empty or too long, there are
	// too many members, the store was opened read-only, another process held
	// the writer lock for LOCK_PATIENCE, or the file is lost (see usable()).
	bool publish(const std::string &group, const std::vector<Member> &members,
		     std::string *error = nullptr);
	// Removes a group; readers then find none of its members.
	bool remove(const std::string &group, std::string *error = nullptr);
	// Removes every group.
	bool clear(std::string *error = nullptr);

	// Reader side: a consistent copy of the group's members. False when the
	// group is absent (*error is then empty), or, with a reason in *error,
	// when it cannot be read: it stayed mid-write for READ_PATIENCE (for all
	// groups of one read together) or the store is lost.
	bool read(const std::string &group, std::vector<Member> *members,
		  std::string *error = nullptr) const;

	// False once the file shrank under the mapping (or stopped being a store
	// of this version): nothing is read or written through it any more.
	bool usable() const { return !lost_; }

	const std::string &path() const { return path_; }

private:
	struct Segment;
	Store(std::string path, UniqueFd fd, Segment *segment, bool writable);
	static std::unique_ptr<Store> map(const std::string &path, UniqueFd fd, bool writable,
					  std::string *error);
	static std::unique_ptr<Store> make(const std::string &path, bool *raced,
					   std::string *error);
	bool lose(std::string *error) const;

	template <typename Change> bool write(Change change, std::string *error);

	std::string path_;
	UniqueFd fd_;
	Segment *segment_;
	bool writable_;
	mutable std::atomic<bool> lost_ { false };
	std::mutex writing_; // writers of this process, one at a time
};

// For fuzzing crafted stores: the reader's patience, READ_PATIENCE unless set.
void set_read_patience(std::chrono::microseconds patience);

} // namespace vantrel::groupstore
