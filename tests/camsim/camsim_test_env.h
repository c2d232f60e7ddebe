// camsim_test_env.h - what the simulator process tests share with their main
#pragma once

#include <string>

namespace vantrel::camsim_test {

// The private bus of this test run, also exported as DBUS_SYSTEM_BUS_ADDRESS.
const std::string &bus_address();
// This test executable, which main() turns into a vanishing client.
const std::string &test_program();

} // namespace vantrel::camsim_test
