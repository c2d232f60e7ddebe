// log_capture.h - what the module wrote to the system log, to g_print and as GLib criticals
//
// The test executables define syslog, vsyslog and their fortified forms
// __syslog_chk and __vsyslog_chk, so that the module's messages land here
// instead of the machine's log; GLib's print handler, log handlers and log
// writer are replaced by install_log_capture().
#pragma once

#include <string>
#include <vector>

namespace vantrel::test {

struct LogMessage {
	int priority;     // LOG_WARNING and so on
	std::string text; // formatted exactly, a trailing "\n" included
};

// One GLib warning, critical or error.
struct GLibMessage {
	int level;          // G_LOG_LEVEL_WARNING, G_LOG_LEVEL_CRITICAL, ...
	std::string domain; // empty for none
	std::string text;
};

void install_log_capture(); // idempotent; call before the module runs
const std::vector<LogMessage> &syslog_messages();
const std::string &printed();             // g_print output, concatenated
std::vector<std::string> glib_warnings(); // criticals and warnings (precondition
					  // warnings included), "domain: message",
					  // or the message alone without a domain
std::vector<GLibMessage> glib_messages();
void clear_logs();

// With VANTREL_TEST_ECHO_LOGS set in the environment, everything captured is
// also written to stderr as it arrives.

} // namespace vantrel::test
