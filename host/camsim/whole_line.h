// whole_line.h - a line appended to a record file at once, or the file left ending with its last whole line
#pragma once

#include <string>

#include <sys/types.h>

namespace vantrel::camsim {

struct LineWritten {
	bool ok = true;
	int reason = 0;          // errno of the failure (ENOSPC for a write that took nothing)
	bool cut_left = false;   // part of the line stayed in the file and could not be taken back
};

// Writes `line` (with its newline) to `fd` in one go where the kernel takes
// it, for a reader that follows the file. When a write fails part-way, the
// file is truncated back to `whole_size`, the size it had after its last
// whole line.
LineWritten append_whole_line(int fd, const std::string &line, off_t whole_size);

} // namespace vantrel::camsim
