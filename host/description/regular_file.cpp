// regular_file.cpp - a bounded, non-blocking read of a regular file
#include "regular_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::description {

namespace {

// Opens a path, asks fstat what the open descriptor really is, and reads it whole into a string.
// Checking the descriptor rather than the path means that the kind and size tested belong to the
// very file that is read. Each failure sets the reason and returns before the caller's text is
// touched, and a guard object closes the descriptor on every return.
const char *kind_of(mode_t mode)
{
	if (S_ISFIFO(mode))
		return "a FIFO";
	if (S_ISCHR(mode))
		return "a character device";
	if (S_ISBLK(mode))
		return "a block device";
	if (S_ISSOCK(mode))
		return "a socket";
	return "not a file";
}

// Closes the descriptor it holds.
struct Fd {
	// Negative when the open failed; the destructor then has nothing to close.
	int fd;
	~Fd()
	{
		if (fd >= 0)
			::close(fd);
	}
	int get() const { return fd; }
};

} // namespace

std::string size_text(size_t bytes)
{
	// A unit is used only for an exact multiple, so 1536 is told as "1536 bytes" rather than
	// rounded.
	if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
		return std::to_string(bytes >> 20) + " MiB";
	if (bytes >= 1024 && bytes % 1024 == 0)
		return std::to_string(bytes >> 10) + " KiB";
	return std::to_string(bytes) + " bytes";
}

ReadFault read_regular_file(const std::string &path, size_t limit, std::string *text,
			    std::string *why)
{
	const Fd fd { ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) };
	if (fd.get() < 0) {
		*why = std::strerror(errno);
		return ReadFault::Open;
	}
	struct stat st { };
	if (fstat(fd.get(), &st) != 0) {
		*why = std::strerror(errno);
		return ReadFault::Read;
	}
	if (S_ISDIR(st.st_mode)) {
		*why = std::strerror(EISDIR);
		return ReadFault::Read;
	}
	if (!S_ISREG(st.st_mode)) {
		*why = std::string("not a regular file (") + kind_of(st.st_mode) + ")";
		return ReadFault::Read;
	}
	const std::string too_large = "larger than " + size_text(limit) + ", the most it may hold";
	if (static_cast<unsigned long long>(st.st_size) > limit) {
		*why = too_large;
		return ReadFault::Read;
	}
	std::string all;
	all.reserve(static_cast<size_t>(st.st_size));
	char buffer[65536];
	for (;;) {
		const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
		// A signal that interrupts the read before any byte arrived is no fault, so the read is
		// tried again.
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			*why = std::strerror(errno);
			return ReadFault::Read;
		}
		if (n == 0)
			break;
		// A file that grows while it is read stops at the limit all the same.
		if (all.size() + static_cast<size_t>(n) > limit) {
			*why = too_large;
			return ReadFault::Read;
		}
		all.append(buffer, static_cast<size_t>(n));
	}
	*text = std::move(all);
	return ReadFault::None;
}

} // namespace vantrel::description
