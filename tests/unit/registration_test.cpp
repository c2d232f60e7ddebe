// registration_test.cpp - what the module declares to the host, and what unload releases
#include <string>
#include <syslog.h>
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
	// Empty except in enum_member rows, where it holds the member's name.
	const char *member;
	// Carries the number of an enum member, such as 3 for CONT. In a return row, 1 goes with an
	// array result, as for getPosition, and 0 with a single value.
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
	// Emptying the log first leaves exactly one pass in it. Types go before functions because the
	// table opens with the moveType rows.
	host().clear_registrations();
	host().register_types();
	host().register_functions();

	// The qualified name is needed: inside this test, plain Registration means the fixture class,
	// not the host's record of a call.
	const std::vector<vantrel::test::Registration> &seen = host().registrations();
	// Stops the test on a mismatch, since the loop indexes the table with positions taken from the
	// log.
	ASSERT_EQ(seen.size(), expected_registrations.size());
	// Holds the callback of the latest function row. Row 3 sets it for move, rows 4 to 11 are
	// compared with it, and row 12 replaces it with that of getPosition.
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

TEST_F(Registration, DeclaresSixFunctionsAndTheirSignatures)
{
	// Reads the host's per-function view, without registering again in this test.
	const std::vector<RegisteredFunction> &functions = host().functions();
	ASSERT_EQ(functions.size(), 6u);

	const struct {
		const char *name;
		std::vector<std::string> parameters;
		// An empty string stands for no declared return, as for move, which has no return row in
		// the table above.
		const char *return_type;
		bool is_array;
	} expected[] = {
		{ "move",
		  { "core.int", "core.double", "moveType", "core.double", "moveType", "core.double",
		    "moveType", "core.double" },
		  "",
		  false },
		{ "getPosition", { "core.int" }, "core.double", true },
		{ "getMaxSpeed", { "core.int" }, "core.double", false },
		{ "getMaxZoomFactorWithoutUpscaling", { "core.int" }, "core.double", false },
		{ "getMaxZoomFactorWithUpscaling", { "core.int" }, "core.double", false },
		{ "getViewAreaWidth", { "core.int" }, "core.double", false },
	};
	for (size_t i = 0; i < functions.size(); ++i) {
		SCOPED_TRACE(expected[i].name);
		EXPECT_EQ(functions[i].lua_name, expected[i].name);
		EXPECT_EQ(functions[i].parameters, expected[i].parameters);
		EXPECT_EQ(functions[i].return_type, expected[i].return_type);
		EXPECT_EQ(functions[i].return_is_array, expected[i].is_array);
		EXPECT_NE(functions[i].callback, nullptr);
		// Comparing with the earlier entries only still covers each pair once, 15 pairs for six
		// functions, so two names sharing a callback are caught.
		for (size_t j = 0; j < i; ++j)
			EXPECT_NE(functions[i].callback, functions[j].callback)
				<< functions[j].lua_name;
	}
}

TEST_F(Registration, CompletionAndUnloadWithoutProxiesDoNothing)
{
	host().registration_complete();
	host().unload();
	// The second call checks that unloading again is harmless too.
	host().unload();

	EXPECT_TRUE(host().host_calls().empty());
	EXPECT_TRUE(module_unrefs().empty());
	EXPECT_TRUE(syslog_messages().empty());
	EXPECT_TRUE(glib_warnings().empty());
	// These counters are read before the view call below, which itself asks for the maximum
	// resolution.
	EXPECT_EQ(standin::calls().get_max_resolution + standin::calls().cli_getCustomParam
			  + standin::calls().sc_get_group,
		  0);

	// Still registered and answering.
	standin::set_max_resolution(1, 1920, 1080);
	// The minimum must not be 0, or the callback answers -1.0 without asking for the maximum.
	standin::set_minimum_width(1, 320);
	// 1920 over 320 is 6 exactly, so comparing doubles for equality holds.
	EXPECT_EQ(call_view("getMaxZoomFactorWithUpscaling", 1).number, 6.0);
}

} // namespace
} // namespace vantrel::test
