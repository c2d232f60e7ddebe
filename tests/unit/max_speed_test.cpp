// max_speed_test.cpp - getMaxSpeed: the parameter read, its parsing and its failure
#include <string>
#include <syslog.h>

#include <gtest/gtest.h>

#include "module_fixture.h"

namespace vantrel::test {
namespace {

const std::string PARAM_V1 = "PTZ.Various.V1.MaxProportionalSpeed";

class MaxSpeed : public ModuleTest
{
protected:
	// Every read resets the module's options record first and frees the text.
	void expect_clean_read(int reads)
	{
		EXPECT_EQ(standin::calls().cli_resetOptions, reads);
		EXPECT_EQ(standin::calls().cli_getCustomParam, reads);
		EXPECT_TRUE(standin::calls().options_were_reset);
		EXPECT_NE(standin::last_param_text_released(), 0) << "the parameter text leaked";
	}
};

struct SpeedCase {
	const char *text;
	double speed;
};

TEST_F(MaxSpeed, ParsesThePercentAsTheLibraryGivesIt)
{
	const SpeedCase cases[] = {
		{ "50", 0.5 },
		{ "100", 1.0 },
		{ "1", 0.0099945068359375 },
		{ "33", 0.3300018310546875 },
		{ "250", 2.5 },
		{ "-20", -0.1999969482421875 },
		{ "+50", 0.5 },
		{ "0", 0.0 },
		// strtol: leading blanks, stop at the first non-digit, no digits gives 0.
		{ " 77abc", 0.7700042724609375 },
		{ "\t\n 50", 0.5 },
		{ "xyz", 0.0 },
		{ "", 0.0 },
		{ "5 0", 0.0500030517578125 },
		// Only the low 16 bits of the percent enter Q16.16.
		{ "70000", 44.63999938964844 },
		{ "32767", 327.6699981689453 },
		{ "32768", -327.67999267578125 },
		// Beyond 32 bits the value reads as 2147483647 or -2147483648.
		{ "2147483647", -0.0099945068359375 },
		{ "2147483648", -0.0099945068359375 },
		{ "4294967296", -0.0099945068359375 },
		{ "99999999999", -0.0099945068359375 },
		{ "99999999999999999999999", -0.0099945068359375 },
		{ "-2147483648", 0.0 },
		{ "-99999999999", 0.0 },
	};

	int reads = 0;
	for (const SpeedCase &c : cases) {
		SCOPED_TRACE(std::string("text \"") + c.text + "\"");
		standin::set_param(PARAM_V1, c.text);
		const Result result = call_view("getMaxSpeed", 1);
		ASSERT_EQ(result.kind, Result::Kind::Double);
		EXPECT_EQ(result.number, c.speed);
		expect_clean_read(++reads);
	}
	EXPECT_EQ(standin::calls().last_param_name, PARAM_V1);
	EXPECT_TRUE(syslog_messages().empty());
}

TEST_F(MaxSpeed, FailedReadLogsTheNameAndGivesMinusOne)
{
	// A failing parameter hands out "" to be freed; a missing one hands out nothing.
	standin::set_param_failure(PARAM_V1);
	Result result = call_view("getMaxSpeed", 1);
	ASSERT_EQ(result.kind, Result::Kind::Double);
	EXPECT_EQ(result.number, -1.0);
	expect_clean_read(1);

	standin::clear_param(PARAM_V1);
	result = call_view("getMaxSpeed", 1);
	EXPECT_EQ(result.number, -1.0);
	expect_clean_read(2);

	ASSERT_EQ(syslog_messages().size(), 2u);
	for (const LogMessage &message : syslog_messages()) {
		EXPECT_EQ(message.priority, LOG_WARNING);
		EXPECT_EQ(message.text,
			  "Failed to get parameter PTZ.Various.V1.MaxProportionalSpeed");
	}
	EXPECT_EQ(printed(), "");
}

TEST_F(MaxSpeed, NamesTheParameterAfterTheViewArea)
{
	const struct {
		int32_t view;
		const char *name;
	} cases[] = {
		{ 2, "PTZ.Various.V2.MaxProportionalSpeed" },
		{ 0, "PTZ.Various.V0.MaxProportionalSpeed" },
		{ -3, "PTZ.Various.V-3.MaxProportionalSpeed" },
		{ INT32_MIN, "PTZ.Various.V-2147483648.MaxProportionalSpeed" },
	};
	for (const auto &c : cases) {
		standin::set_param(c.name, "40");
		EXPECT_EQ(call_view("getMaxSpeed", c.view).number, 0.399993896484375);
		EXPECT_EQ(standin::calls().last_param_name, c.name);
	}

	// The same record serves every read, reset each time.
	const void *options = standin::calls().last_options;
	standin::set_param(PARAM_V1, "40");
	call_view("getMaxSpeed", 1);
	EXPECT_EQ(standin::calls().last_options, options);
	EXPECT_TRUE(standin::calls().options_were_reset);
	EXPECT_TRUE(syslog_messages().empty());
}

TEST_F(MaxSpeed, TalksToTheHostOnlyThroughItsArgumentAndResult)
{
	standin::set_param(PARAM_V1, "50");
	call_view("getMaxSpeed", 1);
	EXPECT_EQ(host().host_calls(),
		  (std::vector<std::string> { "get_handle_int", "allocate_double" }));
}

} // namespace
} // namespace vantrel::test
