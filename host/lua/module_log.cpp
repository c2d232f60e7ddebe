// module_log.cpp - syslog defined in vantrel-host for the module, counted and passed on
//
// The module is built with _FORTIFY_SOURCE, so it calls __syslog_chk; without
// it, syslog. Both are taken here and handed to the C library's vsyslog.

// The fortified syslog.h would turn the definitions below into inline wrappers.
#undef _FORTIFY_SOURCE

#include "module_log.h"

#include <atomic>
#include <cstdarg>

#include <syslog.h>

extern "C" {
void __syslog_chk(int priority, int flag, const char *format, ...)
	__attribute__((format(printf, 3, 4)));
}

namespace vantrel::luahost {

namespace {

std::atomic<unsigned long> logged { 0 };

} // namespace

unsigned long logged_messages()
{
	return logged.load();
}

} // namespace vantrel::luahost

#define MODULE_LOG_EXPORT extern "C" __attribute__((visibility("default")))

MODULE_LOG_EXPORT void syslog(int priority, const char *format, ...)
{
	++vantrel::luahost::logged;
	va_list args;
	va_start(args, format);
	vsyslog(priority, format, args);
	va_end(args);
}

MODULE_LOG_EXPORT void __syslog_chk(int priority, int, const char *format, ...)
{
	++vantrel::luahost::logged;
	va_list args;
	va_start(args, format);
	vsyslog(priority, format, args);
	va_end(args);
}
