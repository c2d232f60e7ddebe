// call_record.cpp - JSON lines writer for the calls the simulator answered
#include "call_record.h"

#include <cerrno>
#include <cstring>

#include <glib.h>

namespace vantrel::camsim {

std::string json_string(const std::string &text)
{
	std::string out = "\"";
	for (unsigned char c : text) {
		switch (c) {
		case '"':
			out += "\\\"";
			break;
		case '\\':
			out += "\\\\";
			break;
		case '\n':
			out += "\\n";
			break;
		case '\r':
			out += "\\r";
			break;
		case '\t':
			out += "\\t";
			break;
		default:
			if (c < 0x20) {
				char escaped[8];
				std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
				out += escaped;
			} else {
				out += static_cast<char>(c);
			}
		}
	}
	return out + "\"";
}

CallRecord::CallRecord() : start_(std::chrono::steady_clock::now())
{ }

CallRecord::~CallRecord()
{
	close();
}

bool CallRecord::open(const std::string &path, std::string *error)
{
	close();
	file_ = std::fopen(path.c_str(), "w");
	if (!file_) {
		if (error)
			*error = path + ": " + std::strerror(errno);
		return false;
	}
	start_ = std::chrono::steady_clock::now();
	return true;
}

void CallRecord::close()
{
	if (file_)
		std::fclose(file_);
	file_ = nullptr;
}

void CallRecord::write(std::chrono::steady_clock::time_point time, const std::string &method,
		       const std::string &path, const std::string &sender, const std::string &args,
		       const std::string &reply, const std::string &error_name,
		       const std::string &error_message)
{
	if (!file_)
		return;
	double seconds = std::chrono::duration<double>(time - start_).count();

	GDateTime *now = g_date_time_new_now_utc();
	gchar *wall = g_date_time_format_iso8601(now);
	g_date_time_unref(now);

	std::string line = "{\"time\":";
	char number[32];
	std::snprintf(number, sizeof(number), "%.6f", seconds);
	line += number;
	line += ",\"wall_time\":" + json_string(wall ? wall : "");
	g_free(wall);
	line += ",\"method\":" + json_string(method);
	line += ",\"path\":" + json_string(path);
	line += ",\"sender\":" + json_string(sender);
	line += ",\"args\":" + args;
	if (error_name.empty())
		line += ",\"reply\":" + reply;
	else
		line += ",\"error\":{\"name\":" + json_string(error_name)
			+ ",\"message\":" + json_string(error_message) + "}";
	line += "}\n";

	// Flushed per line, so that a reader following the file sees each call as it comes.
	std::fputs(line.c_str(), file_);
	std::fflush(file_);
}

} // namespace vantrel::camsim
