// test_run.cpp - no machine bus, and the module loaded around the run of all tests
#include "test_run.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "test_host.h"

namespace vantrel::test {

void export_no_system_bus()
{
	setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vantrel-tests-have-no-bus", 1);
}

int run_tests_with_module()
{
	TestHost &host = TestHost::instance();
	if (!GTEST_FLAG_GET(list_tests)) {
		std::string error;
		if (!host.load(&error)) {
			std::fprintf(stderr, "%s\n", error.c_str());
			return EXIT_FAILURE;
		}
	}

	const int status = RUN_ALL_TESTS();

	// Let the module drop whatever it still holds before the process ends.
	if (host.loaded())
		host.unload();
	return status;
}

} // namespace vantrel::test
