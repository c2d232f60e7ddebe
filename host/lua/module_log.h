// module_log.h - the module's system-log messages, passed on to the C library and counted
//
// The module answers a failed move with nothing: a move it does not send (a
// NaN, no connection, no zoom limit) is reported only on the system log. The
// host defines syslog for the module to bind to, passes each message on, and
// counts them, so it can tell that a move changed nothing.
#pragma once

namespace vantrel::luahost {

// Messages logged through syslog in this process so far.
unsigned long logged_messages();

} // namespace vantrel::luahost
