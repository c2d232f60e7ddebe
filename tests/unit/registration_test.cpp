// registration_test.cpp - what the module declares to the host, and what unload releases
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module_fixture.h"

namespace vantrel::test {
namespace {

class Registration : public ModuleTest
{ };

struct Expected {
	const char *op;
	const char *name;
	const char *member;
	int32_t value;
};

// The calls the host must see, in this order, when the module registers.
const std::vector<Expected> expected_registrations = {
	{ "enum", "moveType", "", 0 },
	{ "enum_member", "moveType", "ABS", 1 },
	{ "enum_member", "moveType", "CONT", 3 },
	{ "function", "move", "", 0 },
	{ "parameter", "core.int", "", 0 },
	{ "parameter", "core.double", "", 0 },
	{ "parameter", "moveType", "", 0 },
	{ "parameter", "core.double", "", 0 },
	{ "parameter", "moveType", "", 0 },
	{ "parameter", "core.double", "", 0 },
	{ "parameter", "moveType", "", 0 },
	{ "parameter", "core.double", "", 0 },
	{ "function", "getPosition", "", 0 },
	{ "parameter", "core.int", "", 0 },
	{ "return", "core.double", "", 1 },
	{ "function", "getMaxSpeed", "", 0 },
	{ "parameter", "core.int", "", 0 },
	{ "return", "core.double", "", 0 },
	{ "function", "getMaxZoomFactorWithoutUpscaling", "", 0 },
	{ "parameter", "core.int", "", 0 },
	{ "return", "core.double", "", 0 },
	{ "function", "getMaxZoomFactorWithUpscaling", "", 0 },
	{ "parameter", "core.int", "", 0 },
	{ "return", "core.double", "", 0 },
	{ "function", "getViewAreaWidth", "", 0 },
	{ "parameter", "core.int", "", 0 },
	{ "return", "core.double", "", 0 },
};

TEST_F(Registration, CallsTheHostInTableOrder)
{
	host().clear_registrations();
	host().register_types();
	host().register_functions();

	const std::vector<vantrel::test::Registration> &seen = host().registrations();
	ASSERT_EQ(seen.size(), expected_registrations.size());
	lua_env_callback_t current = nullptr;
	for (size_t i = 0; i < seen.size(); ++i) {
		SCOPED_TRACE("registration " + std::to_string(i) + ": " + seen[i].op + " "
			     + seen[i].name);
		const Expected &want = expected_registrations[i];
		EXPECT_EQ(seen[i].op, want.op);
		EXPECT_EQ(seen[i].name, want.name);
		EXPECT_EQ(seen[i].member, want.member);
		EXPECT_EQ(seen[i].value, want.value);
		EXPECT_EQ(seen[i].reserved1, 0);
		EXPECT_EQ(seen[i].reserved2, 0);
		EXPECT_EQ(seen[i].env, host().env());

		// Parameters and returns name the callback of the function they follow.
		if (seen[i].op == std::string("function"))
			current = seen[i].callback;
		if (seen[i].op == std::string("parameter") || seen[i].op == std::string("return")) {
			EXPECT_EQ(seen[i].callback, current);
		}
	}
}

} // namespace
} // namespace vantrel::test
