// unique_fd.h - a move-only owner for a file descriptor, shared by the module's tools and tests
//
// Every descriptor the workstation tools open is held by one UniqueFd, so no
// path out of a function needs a close of its own.
#pragma once

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace vantrel {

class UniqueFd
{
public:
	UniqueFd() = default;
	explicit UniqueFd(int fd) : fd_(fd) { }
	~UniqueFd() { reset(); }

	UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) { }
	UniqueFd &operator=(UniqueFd &&other) noexcept
	{
		if (this != &other)
			reset(other.release());
		return *this;
	}
	UniqueFd(const UniqueFd &) = delete;
	UniqueFd &operator=(const UniqueFd &) = delete;

	int get() const { return fd_; }
	bool valid() const { return fd_ >= 0; }
	explicit operator bool() const { return valid(); }

	// Gives the descriptor up to the caller, who closes it.
	[[nodiscard]] int release() { return std::exchange(fd_, -1); }

	// Closes what is held (keeping errno as it was) and holds fd instead.
	void reset(int fd = -1)
	{
		if (fd_ >= 0) {
			const int saved = errno;
			::close(fd_);
			errno = saved;
		}
		fd_ = fd;
	}

private:
	int fd_ = -1;
};

} // namespace vantrel
