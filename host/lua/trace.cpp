// trace.cpp - the VANTREL_HOST_TRACE trace on standard error
#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace vantrel::luahost {

// Prints a line only if the variable is set, non-empty and does not begin with '0'; the
// environment is read once, at the first call, and text past 511 bytes is cut.
bool trace_enabled()
{
	static const bool enabled = [] {
		const char *value = std::getenv("VANTREL_HOST_TRACE");
		return value && *value && *value != '0';
	}();
	return enabled;
}

void trace(const char *format, ...)
{
	if (!trace_enabled())
		return;
	char text[512];
	va_list args;
	va_start(args, format);
	std::vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	std::fprintf(stderr, "vantrel-host: trace: %s\n", text);
}

} // namespace vantrel::luahost
