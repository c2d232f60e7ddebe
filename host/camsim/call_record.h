// call_record.h - the simulator's record of every call it answered, one JSON object per line
//
// Each line as call_json() writes it (call_json.h).
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "call_json.h"
#include "unique_fd.h"

namespace vantrel::camsim {

class CallRecord
{
public:
	CallRecord();

	CallRecord(const CallRecord &) = delete;
	CallRecord &operator=(const CallRecord &) = delete;

	// Starts (or empties) the file at path. False, with a message, on failure.
	bool open(const std::string &path, std::string *error);
	bool is_open() const { return fd_.valid(); }
	void close() { fd_.reset(); }

	// One line of call_json(), its time in seconds since start on the
	// monotonic clock.
	//
	// A line is written whole or not at all. The first write that fails gives
	// false with the reason in *error; the record is then closed, ends with
	// its last whole line, and failed() is true.
	bool write(std::chrono::steady_clock::time_point time, const std::string &method,
		   const std::string &path, const std::string &sender, const std::string &args,
		   const std::string &extra, const std::string &reply,
		   const std::string &error_name, const std::string &error_message,
		   std::string *error);
	bool failed() const { return failed_; }
	// Lines written whole.
	uint64_t lines() const { return lines_; }

private:
	UniqueFd fd_;
	std::string path_;
	std::chrono::steady_clock::time_point start_;
	off_t written_ = 0; // bytes of whole lines
	uint64_t lines_ = 0;
	bool failed_ = false;
};

} // namespace vantrel::camsim
