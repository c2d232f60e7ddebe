// soak_test.cpp - many mixed calls with faults now and then: memory stays flat, calls keep working
//
// VANTREL_SOAK_CALLS calls (10^5 by default) of all six functions on view
// areas 1 to 3, through the host as vantrel-host runs it. Every
// VANTREL_SOAK_FAULT_EVERY calls (2000) a fault starts, in turn: the
// services answer D-Bus errors, they answer with replies of the wrong type,
// they leave the bus, the bus is restarted, the daemon is killed. A fault
// lasts a while; afterwards the calls must work again within two calls.
// Resident memory after warm-up (every fault seen at least once) and at the
// end may differ by a small fixed slack only; the sanitizer build's leak
// checker looks at the rest when the process ends.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "group_store_attach.h"
#include "hosted_fixture.h"
#include "standins.h"

#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_SOAK_ASAN 1
#endif
#endif

#ifdef VANTREL_SOAK_ASAN
#include <sanitizer/asan_interface.h>

// The soak frees far more than ASan's default quarantine (256 MiB) holds;
// a smaller one keeps a sanitizer run within a small machine's memory.
// ASAN_OPTIONS still decides over this.
extern "C" const char *__asan_default_options()
{
	return "quarantine_size_mb=64";
}
#endif

namespace vantrel::test {
namespace {

using services::Reply;
using services::StreamerVideoService;

constexpr unsigned long DEFAULT_CALLS = 100000;
constexpr unsigned long DEFAULT_FAULT_EVERY = 2000;
constexpr unsigned long FAULT_LENGTH = 150; // calls a fault lasts
// Resident memory may move by page-sized steps of the allocators; a leak of
// even a few bytes per call over 10^5 calls would exceed this.
constexpr long RSS_SLACK_KIB = 2048;

unsigned long env_count(const char *name, unsigned long fallback)
{
	const char *text = std::getenv(name);
	if (!text || !*text)
		return fallback;
	const unsigned long value = std::strtoul(text, nullptr, 0);
	return value ? value : fallback;
}

long resident_kib()
{
	std::FILE *file = std::fopen("/proc/self/statm", "r");
	if (!file)
		return -1;
	long size = 0;
	long resident = -1;
	if (std::fscanf(file, "%ld %ld", &size, &resident) != 2)
		resident = -1;
	std::fclose(file);
	return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

enum class Fault { ErrorReplies, WrongTypes, ServicesGone, BusRestart, BusKilled };
constexpr Fault FAULTS[] = { Fault::ErrorReplies, Fault::WrongTypes, Fault::ServicesGone,
			     Fault::BusRestart, Fault::BusKilled };
constexpr size_t FAULT_KINDS = sizeof(FAULTS) / sizeof(FAULTS[0]);

const char *fault_name(Fault fault)
{
	switch (fault) {
	case Fault::ErrorReplies:
		return "error replies";
	case Fault::WrongTypes:
		return "wrong reply types";
	case Fault::ServicesGone:
		return "services gone";
	case Fault::BusRestart:
		return "bus restarted";
	case Fault::BusKilled:
		return "bus killed";
	}
	return "?";
}

class Soak : public HostedModuleTest
{
protected:
	void SetUp() override
	{
		HostedModuleTest::SetUp();
		if (HasFatalFailure())
			return;
		for (int32_t view = 1; view <= 3; ++view) {
			char name[64];
			std::snprintf(name, sizeof(name), "PTZ.Various.V%d.MaxProportionalSpeed",
				      view);
			standin::set_param(name, "50");
			std::snprintf(name, sizeof(name), "PTZ_POSITION_IS%d", view);
			groupstore::local().publish(name,
						    { groupstore::int_member("ZOOM_QUELM", 5000),
						      groupstore::float_member("TILT_DEG", -45.0F),
						      groupstore::float_member("PAN_DEG", 90.0F) });
		}
	}

	void begin(Fault fault)
	{
		switch (fault) {
		case Fault::ErrorReplies:
			streamer_.set_reply(
				Reply::error("com.vorlin.Streamer.Error.NoStream", "none"));
			coordinator_.fail_always("com.vorlin.PTZ.Error.Busy", "busy");
			break;
		case Fault::WrongTypes:
			streamer_.set_reply(Reply::raw(g_variant_new("(u)", 640u)));
			coordinator_.set_handler([](const services::MoveCall &) {
				return Reply::raw(g_variant_new("(s)", "?"));
			});
			break;
		case Fault::ServicesGone:
			stop_services();
			break;
		case Fault::BusRestart: {
			std::string error;
			ASSERT_TRUE(private_bus().restart(&error)) << error;
			// The services reconnect at once; the module's proxies are on the old bus.
			restart_services();
			break;
		}
		case Fault::BusKilled:
			kill_bus();
			break;
		}
	}

	void end(Fault fault)
	{
		switch (fault) {
		case Fault::ErrorReplies:
		case Fault::WrongTypes:
			streamer_.set_reply(StreamerVideoService::size(640, 360));
			coordinator_.clear_failures();
			coordinator_.set_handler({});
			break;
		case Fault::ServicesGone:
			start_services();
			break;
		case Fault::BusRestart:
			break;
		case Fault::BusKilled:
			restart_bus_and_services();
			break;
		}
	}

	// One call of the mix; true if it gave the normal answer.
	bool mixed_call(unsigned long n, std::mt19937 &random)
	{
		const int32_t view = 1 + static_cast<int32_t>(random() % 3);
		const size_t moves_before = coordinator_.call_count();
		const auto start = std::chrono::steady_clock::now();
		bool normal = false;
		switch (n % 6) {
		case 0: {
			const double pan = (static_cast<int>(random() % 2001) - 1000) / 1000.0;
			const bool absolute = random() % 2;
			const Result r = call("move",
					      { int_arg(view), double_arg(pan),
						enum_arg(absolute ? ABS : CONT), double_arg(-0.5),
						enum_arg(absolute ? ABS : CONT),
						double_arg(absolute ? 3.0 : 0.1),
						enum_arg(absolute ? ABS : CONT), double_arg(0.5) });
			EXPECT_EQ(r.kind, Result::Kind::None);
			normal = coordinator_.call_count() == moves_before + 1;
			break;
		}
		case 1: {
			const Result r = call("getPosition", { int_arg(view) });
			normal = r.array == std::vector<double> { 0.5, -0.25, 1.71429443359375 };
			break;
		}
		case 2:
			normal = call("getMaxSpeed", { int_arg(view) }).number == 0.5;
			break;
		case 3: {
			const double z = call("getMaxZoomFactorWithoutUpscaling", { int_arg(view) })
						 .number;
			EXPECT_TRUE(z == 3.0 || z == -1.0) << z;
			normal = z == 3.0;
			break;
		}
		case 4:
			normal = call("getMaxZoomFactorWithUpscaling", { int_arg(view) }).number
				== 6.0;
			break;
		default: {
			const double w = call("getViewAreaWidth", { int_arg(view) }).number;
			EXPECT_TRUE(w == 640.0 || w == -1.0) << w;
			normal = w == 640.0;
			break;
		}
		}
		const auto took = std::chrono::steady_clock::now() - start;
		if (took > slowest_)
			slowest_ = took;
		EXPECT_LT(took, QUICK_FAILURE) << "call " << n;
		return normal;
	}

	std::chrono::steady_clock::duration slowest_ {};
};

TEST_F(Soak, MixedCallsWithFaultsKeepMemoryFlat)
{
	// The long run's test sets VANTREL_SOAK_LONG_CALLS; VANTREL_SOAK_CALLS
	// overrides either.
	const unsigned long calls = env_count("VANTREL_SOAK_CALLS",
					      env_count("VANTREL_SOAK_LONG_CALLS", DEFAULT_CALLS));
	const unsigned long fault_every
		= env_count("VANTREL_SOAK_FAULT_EVERY", DEFAULT_FAULT_EVERY);
	// Warm-up: a tenth of the run, and every kind of fault once (half of a
	// run too short for that).
	const unsigned long warm_up
		= std::min(std::max(calls / 10, fault_every * (FAULT_KINDS + 1)), calls / 2);
	// Under valgrind or qemu the resident size is the tool's.
	const char *check_rss = std::getenv("VANTREL_SOAK_CHECK_RSS");
	const bool compare_rss = !check_rss || std::strcmp(check_rss, "0") != 0;
	std::printf("soak: %lu calls, a fault every %lu, warm-up %lu (VANTREL_SOAK_CALLS, "
		    "VANTREL_SOAK_FAULT_EVERY)\n",
		    calls, fault_every, warm_up);
	std::fflush(stdout);

	std::mt19937 random(12345);
	const auto start = std::chrono::steady_clock::now();
	long rss_warm = -1;
	std::vector<long> rss_samples; // after each tenth of the run
	size_t fault_index = 0;
	unsigned long faults = 0, abnormal = 0, recovered_late = 0;
	bool in_fault = false;
	Fault fault = Fault::ErrorReplies;
	unsigned long fault_end = 0;
	unsigned long must_recover_by = 0; // the call by which answers are normal again

	for (unsigned long n = 0; n < calls; ++n) {
		if (n > 0 && n % fault_every == 0 && !in_fault) {
			fault = FAULTS[fault_index++ % FAULT_KINDS];
			begin(fault);
			in_fault = true;
			fault_end = n + FAULT_LENGTH;
			++faults;
		} else if (in_fault && n == fault_end) {
			end(fault);
			in_fault = false;
			// A host that has not iterated since the bus or a service came
			// back loses one call per proxy (see fault_test.cpp); the mix
			// reaches both bus functions within the next six calls.
			must_recover_by = n + 12;
		}
		if (HasFatalFailure())
			return;

		const bool normal = mixed_call(n, random);
		if (!normal) {
			++abnormal;
			if (!in_fault && n >= must_recover_by) {
				ADD_FAILURE() << "call " << n << " (" << n % 6
					      << ") failed outside a fault, "
					      << "after " << fault_name(fault);
				++recovered_late;
				if (recovered_late > 10)
					return;
			}
		}

		// The test's own records are emptied as it goes.
		if (n % 256 == 0) {
			host().clear_host_calls();
			clear_logs();
			streamer_.clear_calls();
			coordinator_.clear_calls();
			clear_unref_calls();
			EXPECT_EQ(glib_warnings(), std::vector<std::string> {});
		}
		if (n + 1 == warm_up)
			rss_warm = resident_kib();
		if ((n + 1) % (calls / 10 ? calls / 10 : 1) == 0)
			rss_samples.push_back(resident_kib());
	}
	if (in_fault)
		end(fault);
	EXPECT_EQ(glib_warnings(), std::vector<std::string> {});

	const long rss_end = resident_kib();
	const double seconds
		= std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	std::printf("soak: %lu calls in %.1f s, %lu faults, %lu calls without the normal answer, "
		    "slowest call %.3f s\n",
		    calls, seconds, faults, abnormal,
		    std::chrono::duration<double>(slowest_).count());
	std::printf("soak: resident %ld KiB after warm-up, %ld KiB at the end (%+ld KiB)\n",
		    rss_warm, rss_end, rss_end - rss_warm);
	std::string samples;
	for (long kib : rss_samples)
		samples += " " + std::to_string(kib);
	std::printf("soak: resident KiB after each tenth:%s\n", samples.c_str());
	RecordProperty("rss_warm_kib", std::to_string(rss_warm));
	RecordProperty("rss_end_kib", std::to_string(rss_end));

	if (!compare_rss) {
		std::printf("soak: resident size not compared (VANTREL_SOAK_CHECK_RSS=0)\n");
		return;
	}
	ASSERT_GT(rss_warm, 0) << "no resident size after warm-up";
#ifdef VANTREL_SOAK_ASAN
	// ASan's quarantine holds freed memory back by design; its leak checker
	// looks for leaks when the process ends.
	std::printf("soak: resident size not compared under AddressSanitizer\n");
#else
	EXPECT_LE(rss_end - rss_warm, RSS_SLACK_KIB)
		<< "resident memory grew after warm-up: " << rss_warm << " -> " << rss_end
		<< " KiB";
#endif
}

} // namespace
} // namespace vantrel::test
