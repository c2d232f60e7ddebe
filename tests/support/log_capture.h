// log_capture.h - what the module wrote to the system log, to g_print and as GLib criticals
//
// The test executables define syslog (and its fortified form __syslog_chk) so
// that the module's messages land here instead of the machine's log; GLib's
// print and log handlers are replaced when capture() is first called.
#pragma once

#include <string>
#include <vector>

namespace vantrel::test {

struct LogMessage {
	int priority;       // LOG_WARNING and so on
	std::string text;   // formatted exactly, a trailing "\n" included
};

void install_log_capture();             // idempotent; call before the module runs
const std::vector<LogMessage> &syslog_messages();
const std::string &printed();           // g_print output, concatenated
std::vector<std::string> glib_warnings(); // criticals and warnings (precondition
                                          // warnings included), "domain: message"
void clear_logs();

} // namespace vantrel::test
