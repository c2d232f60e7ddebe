// group_store_shm.h - the shared group store: named groups of 32-bit members in a mapped file
//
// The camera publishes values such as PTZ_POSITION_IS1 into a store that any
// process may read. On a workstation the store is a memory-mapped file
// (typically under /dev/shm) shared by the simulator, which writes, and the
// host or test that reads through sc_get_group. Each group is written under a
// sequence lock, so a reader never sees a torn or half-written group.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::groupstore {

constexpr size_t MAX_GROUPS = 64;
constexpr size_t MAX_MEMBERS = 8;
constexpr size_t MAX_NAME = 32; // including the terminating NUL

struct Member {
	std::string name;
	uint32_t bits; // the 32-bit word: an int32 or the bits of a float
};

Member int_member(const std::string &name, int32_t value);
Member float_member(const std::string &name, float value);

class Store
{
public:
	// create() makes the store file at path, or empties an existing one in
	// place (its size never shrinks under readers that have it mapped); open()
	// maps an existing store, read-only when it may not be written.
	static std::unique_ptr<Store> create(const std::string &path, std::string *error);
	static std::unique_ptr<Store> open(const std::string &path, std::string *error);
	// A store in an anonymous shared mapping, private to this process and its children.
	static std::unique_ptr<Store> anonymous(std::string *error);
	~Store();

	Store(const Store &) = delete;
	Store &operator=(const Store &) = delete;

	// Writer side: replaces the group's members as one update. False when the
	// store is full, a name is empty or too long, there are too many members,
	// or the store was opened read-only.
	bool publish(const std::string &group, const std::vector<Member> &members);
	// Removes a group; readers then find none of its members.
	void remove(const std::string &group);
	// Removes every group.
	void clear();

	// Reader side: a consistent copy of the group's members; false if absent.
	bool read(const std::string &group, std::vector<Member> *members) const;

	// The pid of the process writing into the store right now, 0 when none.
	int32_t writer() const;

	const std::string &path() const { return path_; }

private:
	struct Segment;
	Store(std::string path, int fd, Segment *segment, bool writable);
	static std::unique_ptr<Store> map(const std::string &path, int fd, bool writable,
					  bool reset, std::string *error);

	std::string path_;
	int fd_;
	Segment *segment_;
	bool writable_;
};

// The store sc_get_group reads. Until a file is attached it reads local(), a
// store of this process's own (an anonymous shared mapping, so a child made
// with fork() writes into it too) that tests fill directly; detach() goes back
// to it. attach() and detach() must not race with sc_get_group.
bool attach(const std::string &path, std::string *error);
Store &local();
void detach();

// Store::read on the store sc_get_group reads.
bool read_current(const std::string &group, std::vector<Member> *members);

} // namespace vantrel::groupstore
