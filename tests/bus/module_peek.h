// module_peek.h - reads what the module keeps between calls but no call shows, from libvantrel.so
//
// Which proxies the module holds shows in the proxies it makes and releases
// (gio_trace.h). Two things it keeps show in no call: the view area its
// coordinator proxy was last made or attempted for (a proxy held is always
// that view area's, and unload resets the number only when it releases one),
// and the parameter library's options record. Both are internal to the module
// (hidden, not exported); the tests find them through the module file's own
// symbol table.
#pragma once

#include <cstdint>

#include "param.h"

namespace vantrel::test {

// Null when the module file has no symbol table (a stripped build).
// module_address is any address in the module's code.
const int32_t *peek_coordinator_view(const void *module_address);
const cli_options_t *peek_param_options(const void *module_address);

} // namespace vantrel::test
