// bus_client_main.cpp - main of the tests that reach the private bus only as clients and services
//
// The bus starts as a test environment, before any test and any thread, and
// stops after the last; the module is not loaded into these executables.
#include <string>

#include <gtest/gtest.h>

#include "bus_client_main.h"

namespace vantrel::test {

bus::PrivateBus *the_bus = nullptr;

namespace {

class BusEnvironment : public ::testing::Environment
{
public:
	void SetUp() override
	{
		std::string error;
		ASSERT_TRUE(bus_.start(&error)) << error;
		the_bus = &bus_;
	}
	void TearDown() override
	{
		the_bus = nullptr;
		bus_.stop();
	}

private:
	bus::PrivateBus bus_;
};

} // namespace

} // namespace vantrel::test

int main(int argc, char **argv)
{
	::testing::InitGoogleTest(&argc, argv);
	::testing::AddGlobalTestEnvironment(new vantrel::test::BusEnvironment);
	return RUN_ALL_TESTS();
}
