// fuzz_store.cpp - the group store reader on crafted store files, against a model of the file
//
// The input is laid over a store file: its slots, and with flag bits its
// header too, its length, or a shrink of the file after it was opened. A
// reader must never crash (a shrunk file included), never wait past its
// patience, and never report a group other than one whole slot holds: the
// first slot in order whose sequence is even, that is used and that carries
// the name. A group only found mid-write is unreadable; a writer then drops
// what was left mid-write and its own group reads back as written.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "fuzz_check.h"
#include "fuzz_target.h"
#include "group_store_shm.h"

namespace gs = vantrel::groupstore;

namespace {

constexpr size_t WORDS = gs::FILE_SIZE / 4;
// Patience of one read, short so that each input runs fast, and the bound
// that counts as a stall.
constexpr auto PATIENCE = std::chrono::microseconds(100);
constexpr auto STALL = std::chrono::seconds(2);

enum Flags : uint8_t {
	RAW_HEADER = 1,   // the header as the input has it, not a valid one
	SHORT_FILE = 2,   // the file ends with the input
	SHRINK_LATER = 4, // the file is cut after it was opened
	WRITE = 8,        // a writer publishes a group of its own
};

std::string path;
int fd = -1;

struct Group {
	bool found = false;
	bool mid_write = false;
	std::vector<gs::Member> members;
};

std::string slot_name(const uint32_t *words)
{
	char name[gs::MAX_NAME];
	std::memcpy(name, words, sizeof(name));
	name[gs::MAX_NAME - 1] = '\0';
	return name;
}

// What a reader of a file that nobody writes must find.
Group model(const std::vector<uint32_t> &file, const std::string &group)
{
	Group out;
	for (size_t i = 0; i < gs::MAX_GROUPS; ++i) {
		const uint32_t *slot = &file[gs::HEADER_WORDS + i * gs::SLOT_WORDS];
		if (slot[0] & 1) {
			out.mid_write = true;
			continue;
		}
		if (!slot[1] || slot_name(slot + 2) != group)
			continue;
		out.found = true;
		const uint32_t count = slot[2 + gs::NAME_WORDS];
		const uint32_t *member = slot + 3 + gs::NAME_WORDS;
		for (uint32_t m = 0; m < count && m < gs::MAX_MEMBERS;
		     ++m, member += gs::NAME_WORDS + 1)
			out.members.push_back({ slot_name(member), member[gs::NAME_WORDS] });
		return out;
	}
	return out;
}

std::string describe(const std::vector<gs::Member> &members)
{
	std::string text;
	for (const gs::Member &m : members) {
		char word[16];
		std::snprintf(word, sizeof(word), "=%08" PRIx32 " ", m.bits);
		text += m.name + word;
	}
	return text;
}

// Reads group, timed; false when the store refused it as unreadable.
bool timed_read(const gs::Store &store, const std::string &group, std::vector<gs::Member> *out,
		std::string *error)
{
	const auto start = std::chrono::steady_clock::now();
	const bool read = store.read(group, out, error);
	FUZZ_CHECK(std::chrono::steady_clock::now() - start < STALL, "a read of %s stalled",
		   group.c_str());
	return read;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	const char *tmp = std::getenv("TMPDIR");
	path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-fuzz-store-XXXXXX";
	fd = mkstemp(&path[0]);
	FUZZ_CHECK(fd >= 0, "cannot make %s: %s", path.c_str(), std::strerror(errno));
	gs::set_read_patience(PATIENCE);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const uint8_t flags = size > 0 ? data[0] : 0;
	const uint8_t *body = size > 0 ? data + 1 : data;
	const size_t body_size = size > 0 ? size - 1 : 0;

	// A valid header, then the input from the first slot on (or from the start).
	std::vector<uint32_t> file(WORDS, 0);
	const uint32_t header[] = { gs::FILE_MAGIC, gs::FILE_VERSION, gs::MAX_GROUPS,
				    gs::MAX_MEMBERS, gs::MAX_NAME };
	std::memcpy(file.data(), header, sizeof(header));
	const size_t offset = flags & RAW_HEADER ? 0 : gs::HEADER_WORDS * 4;
	const size_t copied = std::min(body_size, gs::FILE_SIZE - offset);
	std::memcpy(reinterpret_cast<uint8_t *>(file.data()) + offset, body, copied);
	const size_t length = flags & SHORT_FILE ? offset + copied : gs::FILE_SIZE;

	FUZZ_CHECK(ftruncate(fd, 0) == 0 && pwrite(fd, file.data(), length, 0) == ssize_t(length),
		   "cannot write %s", path.c_str());

	std::string error;
	std::unique_ptr<gs::Store> store = gs::Store::open(path, &error);
	const bool valid_header = std::memcmp(file.data(), header, sizeof(header)) == 0;
	if (!store) {
		FUZZ_CHECK(!valid_header || length < gs::FILE_SIZE, "a store refused: %s",
			   error.c_str());
		FUZZ_CHECK(error.compare(0, path.size(), path) == 0, "refusal without the path: %s",
			   error.c_str());
		return 0;
	}
	FUZZ_CHECK(valid_header && length >= gs::FILE_SIZE, "not a store, yet opened");

	// Every name the slots hold, and one that none does.
	std::vector<std::string> names = { "ABSENT" };
	for (size_t i = 0; i < gs::MAX_GROUPS; ++i) {
		const std::string name
			= slot_name(&file[gs::HEADER_WORDS + i * gs::SLOT_WORDS + 2]);
		if (!name.empty())
			names.push_back(name);
	}

	if (flags & SHRINK_LATER) {
		const off_t cut = static_cast<off_t>(body_size > 0 ? body[0] : 0) * 64;
		FUZZ_CHECK(ftruncate(fd, cut) == 0, "cannot cut %s", path.c_str());
		for (const std::string &name : names) {
			std::vector<gs::Member> read;
			if (timed_read(*store, name, &read, &error))
				FUZZ_CHECK(read == model(file, name).members,
					   "%s read from a cut file unlike its slot", name.c_str());
		}
		return 0;
	}

	for (const std::string &name : names) {
		const Group want = model(file, name);
		std::vector<gs::Member> read;
		const bool found = timed_read(*store, name, &read, &error);
		FUZZ_CHECK(found == want.found, "%s found %d, expected %d (%s)", name.c_str(),
			   found, want.found, error.c_str());
		if (found)
			FUZZ_CHECK(read == want.members, "%s read as %s, its slot holds %s",
				   name.c_str(), describe(read).c_str(),
				   describe(want.members).c_str());
		else if (want.mid_write)
			FUZZ_CHECK(!error.empty(), "%s absent although a slot is mid-write",
				   name.c_str());
		else
			FUZZ_CHECK(error.empty(), "%s unreadable: %s", name.c_str(), error.c_str());
	}

	if (flags & WRITE) {
		const std::string group = names.size() > 1 ? names[1] : "NEW";
		const std::vector<gs::Member> members
			= { gs::int_member("A", static_cast<int32_t>(size)) };
		if (store->publish(group, members, &error)) {
			std::vector<gs::Member> read;
			FUZZ_CHECK(timed_read(*store, group, &read, &error) && read == members,
				   "%s not read back as written: %s", group.c_str(), error.c_str());
		} else {
			FUZZ_CHECK(error.find("full") != std::string::npos,
				   "publish of %s failed: %s", group.c_str(), error.c_str());
		}
		for (const std::string &name : names) {
			std::vector<gs::Member> read;
			timed_read(*store, name, &read, &error);
			FUZZ_CHECK(error.empty(), "%s unreadable after a writer: %s", name.c_str(),
				   error.c_str());
		}
	}
	return 0;
}
