// json_writer_test.cpp - the JSON text the records and the page write: escapes, numbers, null
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json_writer.h"

namespace vantrel::json {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(JsonWriter, StringsEscapeQuotesBackslashesAndControlCharacters)
{
	EXPECT_EQ(json_string(""), R"("")");
	EXPECT_EQ(json_string("a\"b\\c"), R"("a\"b\\c")");
	EXPECT_EQ(json_string("\n\r\t"), R"("\n\r\t")");
	EXPECT_EQ(json_string(std::string("\x01\x1f", 2)), R"("\u0001\u001f")");
	EXPECT_EQ(json_string("caf\xc3\xa9 /"), "\"caf\xc3\xa9 /\"");
}

TEST(JsonWriter, EveryNumberFormWritesNonFiniteAsNull)
{
	const struct {
		double value;
		std::string shortest, significant10, fixed3;
	} cases[] = {
		{ 0.0, "0", "0", "0.000" },
		{ 45.0, "45", "45", "45.000" },
		{ -0.5, "-0.5", "-0.5", "-0.500" },
		{ 0.1, "0.1", "0.1", "0.100" },
		{ 2.5000143051147461, "2.500014305114746", "2.500014305", "2.500" },
		{ 1e21, "1e+21", "1e+21", "1000000000000000000000.000" },
		{ NaN, "null", "null", "null" },
		{ INF, "null", "null", "null" },
		{ -INF, "null", "null", "null" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.shortest);
		EXPECT_EQ(json_number(c.value), c.shortest);
		EXPECT_EQ(json_significant(c.value, 10), c.significant10);
		EXPECT_EQ(json_fixed(c.value, 3), c.fixed3);
	}
	EXPECT_EQ(json_pair(1.5, NaN), "[1.5,null]");
}

} // namespace
} // namespace vantrel::json
