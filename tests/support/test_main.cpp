// test_main.cpp - main of the test executables that need no bus: log capture, then the module
#include <gtest/gtest.h>

#include "log_capture.h"
#include "test_run.h"

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	vantrel::test::install_log_capture();

	// These tests run without a bus.
	vantrel::test::export_no_system_bus();

	return vantrel::test::run_tests_with_module();
}
