// module_peek.h - reads the module's state record from the loaded libvantrel.so
//
// The state is internal to the module (hidden, not exported). The tests find
// it through the module file's own symbol table, to check what the module
// keeps between calls: which proxies it holds and its coordinator view.
#pragma once

#include <gio/gio.h>

#include "module_state.h"

namespace vantrel::test {

// The live state record, or null when the module file has no symbol table
// (a stripped build). module_address is any address in the module's code.
const ModuleState *peek_module_state(const void *module_address);

} // namespace vantrel::test
