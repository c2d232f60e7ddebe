// call_record.h - the simulator's record of every call it answered, one JSON object per line
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace vantrel::camsim {

// Escapes text as a JSON string, quotes included.
std::string json_string(const std::string &text);

class CallRecord
{
public:
	CallRecord();
	~CallRecord();

	CallRecord(const CallRecord &) = delete;
	CallRecord &operator=(const CallRecord &) = delete;

	// Starts (or empties) the file at path. False, with a message, on failure.
	bool open(const std::string &path, std::string *error);
	bool is_open() const { return file_ != nullptr; }
	void close();

	// One line: {"time":..,"wall_time":..,"method":..,"path":..,"sender":..,
	// "args":<args>,"reply":<reply>} or, when error_name is not empty,
	// "error":{"name":..,"message":..} in place of "reply". args and reply
	// are JSON text; time is seconds since start, on the monotonic clock.
	void write(std::chrono::steady_clock::time_point time, const std::string &method,
		   const std::string &path, const std::string &sender, const std::string &args,
		   const std::string &reply, const std::string &error_name,
		   const std::string &error_message);

private:
	std::FILE *file_ = nullptr;
	std::chrono::steady_clock::time_point start_;
};

} // namespace vantrel::camsim
