// ending_test.cpp - however a script ends, the simulated head it left panning comes to rest
//
// Each case runs vantrel-camsim on the private bus with a call record, runs
// ending.lua in vantrel-host to start a continuous pan and end in one of the
// ways a script ends, then reads the record (the last Move of view area 1 is
// a stop) and the position (it no longer changes).
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bus_client_main.h"
#include "child_process.h"
#include "private_bus.h"
#include "program_run.h"

using namespace std::chrono_literals;
using vantrel::test::exited_with;
using vantrel::test::killed_by;
using vantrel::test::ProgramRun;
using vantrel::test::the_bus;

namespace {

const std::string SOURCE_DIR = VANTREL_LUA_TEST_DIR;

// The args of a Move that stops view area 1, as the record writes them.
std::string stop_args()
{
	std::string args = "\"args\":[\"Vantrel\",0,0,0,1,3,0,0,1,3,0,0,1,3";
	for (int field = 14; field <= 29; field++)
		args += ",0";
	return args + "]";
}

// The record's lines for Moves of view area 1, blanks taken out.
std::vector<std::string> view_1_moves(const std::string &record)
{
	std::vector<std::string> moves;
	std::ifstream in(record);
	std::string line;
	while (std::getline(in, line)) {
		std::string compact;
		for (char c : line) {
			if (c != ' ')
				compact += c;
		}
		if (compact.find("\"method\":\"Move\"") != std::string::npos
		    && compact.find("\"path\":\"/com/vorlin/PTZ/Coordinator/1\"")
			    != std::string::npos)
			moves.push_back(compact);
	}
	return moves;
}

// One way of ending a script that left view area 1 panning.
struct Ending {
	const char *name;
	const char *mode;         // of ending.lua
	std::vector<int> signals; // sent after PANNING, 0.3 s apart
	int exit_code;            // when signalled_by is 0
	int signalled_by;
	bool host_stops; // else the script stopped it itself
};

const Ending ENDINGS[] = {
	{ "normal_end", "end", {}, 0, 0, true },
	{ "error", "error", {}, 1, 0, true },
	{ "os_exit", "exit", {}, 3, 0, true },
	{ "sigint", "wait", { SIGINT }, 1, 0, true },
	{ "sigterm", "wait", { SIGTERM }, 0, SIGTERM, true },
	{ "sighup", "wait", { SIGHUP }, 0, SIGHUP, true },
	{ "sigint_caught_by_the_script", "caught", { SIGINT }, 0, 0, false },
	{ "second_sigint", "stubborn", { SIGINT, SIGINT }, 0, SIGINT, true },
	// Held in a C function no hook interrupts: the host sends the stops itself
	// after its grace, or at once at a second signal.
	{ "sigterm_in_a_read", "read", { SIGTERM }, 0, SIGTERM, true },
	{ "sigint_in_a_read", "read", { SIGINT }, 0, SIGINT, true },
	{ "second_sigterm_in_a_read", "read", { SIGTERM, SIGTERM }, 0, SIGTERM, true },
	{ "sigterm_in_os_execute", "execute", { SIGTERM }, 0, SIGTERM, true },
	{ "second_sigint_in_string_find", "find", { SIGINT, SIGINT }, 0, SIGINT, true },
	{ "sighup_in_string_find", "find", { SIGHUP }, 0, SIGHUP, true },
};

// For test names and failure messages.
void PrintTo(const Ending &ending, std::ostream *out)
{
	*out << ending.name;
}

class EndingTest : public ::testing::TestWithParam<Ending>
{
protected:
	void SetUp() override
	{
		ASSERT_NE(the_bus, nullptr);
		gchar *dir = g_dir_make_tmp("vantrel-ending-XXXXXX", nullptr);
		ASSERT_NE(dir, nullptr);
		dir_ = dir;
		g_free(dir);
		store_ = dir_ + "/groups";
		record_ = dir_ + "/record.jsonl";
		ASSERT_TRUE(camsim_.start({ VANTREL_CAMSIM_PATH, "--bus", the_bus->address(),
					    "--camera", VANTREL_EXAMPLE_CAMERA, "--group-store",
					    store_, "--record", record_ },
					  vantrel::test::current_environment(),
					  std::string("ending-camsim-") + GetParam().name));
		ASSERT_TRUE(camsim_.wait_for_output("vantrel-camsim: ready:"))
			<< camsim_.describe();
	}

	void TearDown() override
	{
		camsim_.signal(SIGTERM);
		EXPECT_TRUE(exited_with(camsim_.wait(), 0)) << camsim_.describe();
		for (const std::string &file : { store_, record_ })
			unlink(file.c_str());
		rmdir(dir_.c_str());
	}

	bool start_host(ProgramRun &host, const std::string &script,
			const std::vector<std::string> &args, const std::string &name) const
	{
		std::vector<std::string> all
			= { "--camera", VANTREL_EXAMPLE_CAMERA, "--group-store", store_,
			    SOURCE_DIR + "/" + script };
		all.insert(all.end(), args.begin(), args.end());
		return host.start(vantrel::test::host_command(all),
				  vantrel::test::host_environment(the_bus->address()), name);
	}

	std::string dir_, store_, record_;
	ProgramRun camsim_;
};

TEST_P(EndingTest, LeavesTheHeadAtRest)
{
	const Ending &c = GetParam();
	ProgramRun host;
	// Cases run side by side: each has files of its own.
	ASSERT_TRUE(start_host(host, "ending.lua", { c.mode }, std::string("ending-") + c.name));
	ASSERT_TRUE(host.wait_for_output("PANNING")) << host.describe();
	for (int number : c.signals) {
		std::this_thread::sleep_for(300ms);
		host.signal(number);
	}
	const int status = host.wait();
	const bool ended_as_expected = c.signalled_by ? killed_by(status, c.signalled_by)
						      : exited_with(status, c.exit_code);
	EXPECT_TRUE(ended_as_expected) << "wait status " << status << "\n" << host.describe();

	const bool said
		= host.err().find("view area 1 was left in a continuous move: sending it a stop")
		!= std::string::npos;
	EXPECT_EQ(said, c.host_stops) << host.describe();
	if (!c.host_stops) {
		EXPECT_NE(host.out().find("STOPPED BY THE SCRIPT: false"), std::string::npos)
			<< host.describe();
	}

	// The pan, then the stop (the host's or the script's) as the last Move.
	const std::vector<std::string> moves = view_1_moves(record_);
	ASSERT_EQ(moves.size(), 2u) << host.describe();
	EXPECT_NE(moves.back().find(stop_args()), std::string::npos) << moves.back();

	ProgramRun check;
	ASSERT_TRUE(start_host(check, "at_rest.lua", {}, std::string("at_rest-") + c.name));
	EXPECT_TRUE(exited_with(check.wait(), 0)) << check.describe();
	EXPECT_NE(check.out().find("AT REST"), std::string::npos) << check.describe();
	EXPECT_EQ(check.out().find("AT REST 0.000000"), std::string::npos)
		<< "the head never moved\n"
		<< check.describe();
}

INSTANTIATE_TEST_SUITE_P(Ways, EndingTest, ::testing::ValuesIn(ENDINGS),
			 [](const ::testing::TestParamInfo<Ending> &ending) {
				 return ending.param.name;
			 });

} // namespace
