// test_run.h - what the mains of the test executables share: no machine bus, module loaded around
// the run
#pragma once

namespace vantrel::test {

// Points DBUS_SYSTEM_BUS_ADDRESS at a socket that is never there, so that
// whatever reaches for the system bus finds none, never the machine's own.
void export_no_system_bus();

// Loads the module into the test host (not when only listing the tests),
// runs every test, then lets the module drop whatever it still holds.
// EXIT_FAILURE, with a message, when the module does not load.
int run_tests_with_module();

} // namespace vantrel::test
