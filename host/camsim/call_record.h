// call_record.h - the simulator's record of every call it answered, one JSON object per line
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "json_writer.h"
#include "motion.h"
#include "unique_fd.h"

namespace vantrel::camsim {

using json::json_string;

// The "decoded" member of a Move's line: the fields as a reader wants them
// (pan and tilt in degrees, zoom as a factor of the view area's zoom limit,
// move type names, speed as a fraction). zoom_limit is NaN for a view area
// the camera does not have.
std::string decoded_move_json(const MoveCommand &command, double zoom_limit);

// One call as a line of the record without its newline: {"time":..,"wall_time":..,
// "method":..,"path":..,"sender":..,"args":<args>[,<extra>],"reply":<reply>}, or
// "error":{"name":..,"message":..} in place of "reply" when error_name is not empty.
// args and reply are JSON text, extra JSON members; time is the seconds given.
std::string call_json(double seconds, const std::string &method, const std::string &path,
		      const std::string &sender, const std::string &args, const std::string &extra,
		      const std::string &reply, const std::string &error_name,
		      const std::string &error_message);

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
