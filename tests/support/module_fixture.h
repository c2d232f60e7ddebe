// module_fixture.h - a GoogleTest fixture that starts every test from a clean host and stand-ins
#pragma once

#include <string>
#include <vector>

#include <syslog.h>

#include <gtest/gtest.h>

#include "group_store_attach.h"
#include "log_capture.h"
#include "standins.h"
#include "test_host.h"
#include "unref_probe.h"

namespace vantrel::test {

// Resets the stand-ins, the local group store, the captured logs and the
// host's records before each test; the module stays loaded and registered
// (test_main.cpp loads it once), and its state is the module's own. Handles
// live for one call, so none is left from another test.
class ModuleTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(host().loaded()) << "the module was not loaded";
		standin::reset();
		groupstore::detach();
		groupstore::local().clear();
		clear_logs();
		clear_unref_calls();
		host().clear_host_calls();
		host().clear_errors();
	}

	void TearDown() override
	{
		EXPECT_TRUE(host().errors().empty())
			<< "the module misused the host: " << host().errors().front();
	}

	static TestHost &host() { return TestHost::instance(); }

	// The texts the module logged, each checked to be at warning priority.
	static std::vector<std::string> syslog_texts()
	{
		std::vector<std::string> texts;
		for (const LogMessage &message : syslog_messages()) {
			EXPECT_EQ(message.priority, LOG_WARNING) << message.text;
			texts.push_back(message.text);
		}
		return texts;
	}

	// The one-view-area functions take the view number alone.
	static Result call_view(const std::string &lua_name, int32_t view)
	{
		return host().call(lua_name, { int_arg(view) });
	}
};

} // namespace vantrel::test
