// test_main.cpp - main of the test executables that need no bus: log capture, then the module
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "test_host.h"

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	vantrel::test::install_log_capture();

	// These tests run without a bus: whatever reaches for the system bus finds
	// none, never the machine's own.
	setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vantrel-tests-have-no-bus", 1);

	vantrel::test::TestHost &host = vantrel::test::TestHost::instance();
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
	host.clear_handles();
	return status;
}
