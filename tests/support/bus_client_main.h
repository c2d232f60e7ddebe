// bus_client_main.h - the private bus of a run of bus_client_main.cpp
#pragma once

#include "private_bus.h"

namespace vantrel::test {

// The private bus while the tests run, null before and after.
extern bus::PrivateBus *the_bus;

} // namespace vantrel::test
