// trace.h - the host's optional trace of what it does with the module (VANTREL_HOST_TRACE=1)
#pragma once

namespace vantrel::luahost {

bool trace_enabled();
// Writes "vantrel-host: trace: <text>" and a newline to standard error when enabled.
void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace vantrel::luahost
