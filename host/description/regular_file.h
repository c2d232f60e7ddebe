// regular_file.h - reading a file the user named, whole, when it is a regular file of a bounded
// size
//
// A description, a profile or a backdrop may name anything: /dev/zero, a FIFO
// nobody writes, a directory. Only a regular file is read; the open never
// blocks (O_NONBLOCK), and no more than the limit is ever taken in.
#pragma once

#include <cstddef>
#include <string>

namespace vantrel::description {

// The most a camera description and a profile may hold.
constexpr size_t MAX_DESCRIPTION_BYTES = 64u << 20;
constexpr size_t MAX_PROFILE_BYTES = 1u << 20;

enum class ReadFault {
	None,
	Open, // the open failed: why is strerror(errno)
	Read, // not a regular file, too large, or a read failed: why says which
};

// The whole of the file at path into *text. On failure, *why is the reason
// alone ("Is a directory", "not a regular file (a FIFO)", "larger than 1 MiB,
// the most it may hold", ...).
ReadFault read_regular_file(const std::string &path, size_t limit, std::string *text,
			    std::string *why);

// "1 MiB", "64 MiB", "512 KiB", "100 bytes".
std::string size_text(size_t bytes);

} // namespace vantrel::description
