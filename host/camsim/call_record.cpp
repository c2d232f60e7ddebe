// call_record.cpp - JSON lines writer for the calls the simulator answered
#include "call_record.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "whole_line.h"

namespace vantrel::camsim {

CallRecord::CallRecord() : start_(std::chrono::steady_clock::now())
{ }

bool CallRecord::open(const std::string &path, std::string *error)
{
	// Closed first, so that a failed open leaves no record open instead of letting later calls run
	// on into the previous file.
	close();
	fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
	if (!fd_) {
		if (error)
			*error = path + ": " + std::strerror(errno);
		return false;
	}
	path_ = path;
	start_ = std::chrono::steady_clock::now();
	written_ = 0;
	lines_ = 0;
	failed_ = false;
	return true;
}

bool CallRecord::write(std::chrono::steady_clock::time_point time, const std::string &method,
		       const std::string &path, const std::string &sender, const std::string &args,
		       const std::string &extra, const std::string &reply,
		       const std::string &error_name, const std::string &error_message,
		       std::string *error)
{
	if (!fd_)
		return true;
	const double seconds = std::chrono::duration<double>(time - start_).count();
	const std::string line = call_json(seconds, method, path, sender, args, extra, reply,
					   error_name, error_message)
		+ "\n";

	// Written at once, so that a reader following the file sees each call as
	// it comes; a line cut short is taken back, so the file ends whole.
	const LineWritten wrote = append_whole_line(fd_.get(), line, written_);
	if (!wrote.ok) {
		if (error)
			*error = path_ + ": " + std::strerror(wrote.reason)
				+ (wrote.cut_left ? " (and the cut line could not be taken back)" : "");
		failed_ = true;
		close();
		return false;
	}
	written_ += static_cast<off_t>(line.size());
	lines_++;
	return true;
}

} // namespace vantrel::camsim
