// whole_line.cpp - a line appended to a record file at once, or the file left ending with its last whole line
#include "whole_line.h"

#include <cerrno>

#include <unistd.h>

namespace vantrel::camsim {

LineWritten append_whole_line(int fd, const std::string &line, off_t whole_size)
{
	LineWritten result;
	size_t done = 0;
	while (done < line.size()) {
		const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
		if (n > 0) {
			done += static_cast<size_t>(n);
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		result.ok = false;
		result.reason = n < 0 ? errno : ENOSPC;
		result.cut_left = done > 0 && ftruncate(fd, whole_size) != 0;
		return result;
	}
	return result;
}

} // namespace vantrel::camsim
