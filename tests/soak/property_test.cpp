// property_test.cpp - all six functions with random arguments, replies and camera state
//
// Each step picks a function, its arguments (NaN, infinities, huge doubles,
// extreme view numbers included), how each service answers (success, a
// D-Bus error, a reply of another type), the resolution and parameter
// stand-ins and the published position group. Whatever comes, the process
// goes on, every result is a value or the function's failure value, and GLib
// reports nothing. VANTREL_PROPERTY_SEED and VANTREL_PROPERTY_STEPS choose
// the run; a failure names its seed and step.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <syslog.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "group_store_attach.h"
#include "hosted_fixture.h"
#include "standins.h"

namespace vantrel::test {
namespace {

using services::MoveCall;
using services::Reply;
using services::StreamerVideoService;

// With the seed fixed, an ordinary run draws the same sequence on the same standard library, so a
// failure comes back when the test is run again.
constexpr uint64_t DEFAULT_SEED = 20240617;
constexpr unsigned long DEFAULT_STEPS = 3000;

// The test draws an index with below(6), so that number must follow the length of this list. A
// name without a branch of its own in the test falls through to the checks for a single double.
const char *const FUNCTIONS[] = {
	"move",
	"getPosition",
	"getMaxSpeed",
	"getMaxZoomFactorWithoutUpscaling",
	"getMaxZoomFactorWithUpscaling",
	"getViewAreaWidth",
};

// Base 0 lets the text be decimal, hexadecimal with 0x or octal with a leading 0, so "010" gives
// 8. An explicit 0 is kept; the fallback serves an unset or empty variable.
uint64_t env_number(const char *name, uint64_t fallback)
{
	const char *text = std::getenv(name);
	if (!text || !*text)
		return fallback;
	return std::strtoull(text, nullptr, 0);
}

// NaN compares unequal to itself, yet a NaN that was published must count as matched when it comes
// back. Zeros of either sign are equal here.
bool same_double(double a, double b)
{
	return (std::isnan(a) && std::isnan(b)) || a == b;
}

// All draws share one engine, so their order is part of what a seed means: adding, removing or
// moving a draw changes every later choice, and an old seed and step no longer lead to the same
// case.
class Random
{
public:
	explicit Random(uint64_t seed) : engine_(seed) { }

	uint64_t bits() { return engine_(); }
	bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(engine_) < p; }
	// The distribution includes both ends, hence n - 1. n must be at least 1, since 0 would wrap
	// round to the largest size_t; pick() therefore needs a list that is not empty.
	size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(engine_); }
	template <typename T> T pick(const std::vector<T> &values)
	{
		return values[below(values.size())];
	}

	// Keeps the low 32 bits of the draw and reads them as signed, so negative numbers are as
	// likely as the others.
	int32_t int32() { return static_cast<int32_t>(static_cast<uint32_t>(bits())); }

	int32_t view()
	{
		const std::vector<int32_t> edges
			= { INT32_MIN, INT32_MIN + 1, -1,       0, 1, 2, 3, 9,
			    65536,     INT32_MAX - 1, INT32_MAX };
		// A number from the whole int32 range is hardly ever small, so view areas such as 1 to 3
		// come in practice from the list.
		return chance(0.8) ? pick(edges) : int32();
	}

	double number()
	{
		constexpr double inf = std::numeric_limits<double>::infinity();
		// The values around 32768 straddle the limit of a signed 16.16 fixed-point number, whose
		// smallest step is 1/65536; half that step tests rounding towards nothing.
		const std::vector<double> edges = {
			std::numeric_limits<double>::quiet_NaN(),
			-std::numeric_limits<double>::quiet_NaN(),
			inf,
			-inf,
			0.0,
			-0.0,
			1e308,
			-1e308,
			std::numeric_limits<double>::denorm_min(),
			std::numeric_limits<double>::min(),
			32767.99999,
			32768.0,
			-32768.0,
			-32768.00001,
			327.68,
			327.69,
			0.5,
			1.0,
			6.0,
			-0.5,
			1.0 / 65536,
			0.5 / 65536,
		};
		// Half the draws are edge values, a quarter lie between -2 and 8, and a quarter are raw
		// bit patterns.
		switch (below(4)) {
		case 0:
		case 1:
			return pick(edges);
		case 2:
			return std::uniform_real_distribution<double>(-2.0, 8.0)(engine_);
		default: {
			// Any double at all, NaNs with payloads and subnormals included.
			const uint64_t b = bits();
			double d;
			std::memcpy(&d, &b, sizeof(d));
			return d;
		}
		}
	}

	int32_t resolution()
	{
		// 65536, 131072 and 65536 * 3 have sixteen zero low bits, so code that cut a size to 16
		// bits would take them for 0.
		const std::vector<int32_t> edges
			= { 0,      1,         320,       1920,      32767, 65535, 65536,
			    131072, 65536 * 3, INT32_MAX, INT32_MIN, -1,    -320,  1 << 30 };
		return chance(0.75) ? pick(edges) : int32();
	}

	float position_float()
	{
		const std::vector<float> edges = { std::numeric_limits<float>::quiet_NaN(),
						   std::numeric_limits<float>::infinity(),
						   -std::numeric_limits<float>::infinity(),
						   0.0F,
						   90.0F,
						   -45.0F,
						   12.25F,
						   180.0F,
						   3.4e38F,
						   -3.4e38F };
		if (chance(0.7))
			return pick(edges);
		const uint32_t b = static_cast<uint32_t>(bits());
		float f;
		std::memcpy(&f, &b, sizeof(f));
		return f;
	}

	std::string text(size_t max_length)
	{
		// The + 1 lets max_length itself occur; length 0 occurs too. Bytes above 127 make this
		// text unfit for a D-Bus string, which is why error_message() builds its own.
		std::string s(below(max_length + 1), ' ');
		for (char &c : s)
			c = static_cast<char>(1 + below(255)); // no NUL: it would end the text
		return s;
	}

	std::string param_text()
	{
		// 2147483648 and -2147483649 lie one step outside the int32 range, and the row of nines
		// overflows 64 bits as well.
		const std::vector<std::string> edges = {
			"50",          "100",
			"0",           "",
			" 75",         "-5",
			"+7",          "12abc",
			"abc",         "0x10",
			"2147483647",  "2147483648",
			"-2147483649", "99999999999999999999999",
			"\t\n 3",      "%s%s%n",
			"3276800",
		};
		return chance(0.8) ? pick(edges) : text(24);
	}

	std::string error_name()
	{
		return pick(std::vector<std::string> { "org.freedesktop.DBus.Error.Failed",
						       "org.freedesktop.DBus.Error.UnknownMethod",
						       "com.vorlin.Streamer.Error.NoStream",
						       "com.vorlin.PTZ.Error.Busy", "a.b" });
	}

	// Valid UTF-8, as D-Bus demands of a message: printable ASCII and a few
	// format directives that a careless log call would interpret.
	std::string error_message()
	{
		if (chance(0.3))
			return pick(
				std::vector<std::string> { "%s%s%s%n", "", "%d %x %p", "busy" });
		std::string s(below(40), ' ');
		// below(95) gives 0 to 94, so the characters run from space (32) to tilde (126).
		for (char &c : s)
			c = static_cast<char>(' ' + below(95));
		return s;
	}

private:
	std::mt19937_64 engine_;
};

// A reply of another type than the method declares.
GVariant *wrong_body(Random &random)
{
	// None of these may have the type (ii), which video_answer() treats as a good reply. Some come
	// close on purpose: (iii) begins with two right numbers, and ((ii)) wraps the right pair in
	// one more tuple.
	switch (random.below(9)) {
	case 0:
		return g_variant_new("(u)", 640u);
	case 1:
		return g_variant_new("(s)", "640x360");
	case 2:
		return g_variant_new("()");
	case 3:
		return g_variant_new("(iii)", 640, 360, 1);
	case 4:
		return g_variant_new("(i)", 640);
	case 5:
		return g_variant_new("(x)", G_GINT64_CONSTANT(640));
	case 6:
		return g_variant_new("((ii))", 640, 360);
	case 7:
		return g_variant_new("(uu)", 640u, 360u);
	default:
		return nullptr; // an empty body
	}
}

// What the streamer will answer to the next GetWidthHeight, and the width
// the module must then give.
struct VideoAnswer {
	Reply reply;
	double width; // expected getViewAreaWidth result
};

VideoAnswer video_answer(Random &random)
{
	// Two draws in ten give an error, two a body of the wrong type and six a proper size.
	switch (random.below(10)) {
	case 0:
	case 1:
		return { Reply::error(random.error_name(), random.error_message()), -1.0 };
	case 2:
	case 3:
		return { Reply::raw(wrong_body(random)), -1.0 };
	default: {
		const int32_t w = random.chance(0.15) ? 0 : random.resolution();
		const int32_t h = random.chance(0.15) ? 0 : random.resolution();
		// Only 0 by 0 counts as no size. A reply of 0 by 360 must still give 0, and -320 by 360
		// must give -320, because the width is expected back unchanged.
		const double expected = (w == 0 && h == 0) ? -1.0 : static_cast<double>(w);
		if (random.chance(0.2)) // a reply of the right type, written by hand
			return { Reply::raw(g_variant_new("(ii)", w, h)), expected };
		return { StreamerVideoService::size(w, h), expected };
	}
	}
}

Reply move_answer(Random &random)
{
	// Half the draws are the normal reply. The test expects the same empty result from a move
	// whichever answer is chosen here.
	switch (random.below(6)) {
	case 0:
		return Reply::error(random.error_name(), random.error_message());
	case 1:
		return Reply::raw(random.chance(0.5) ? g_variant_new("(i)", 1) : nullptr);
	case 2:
		return Reply::raw(g_variant_new("(s)", "moved"));
	default:
		return Reply::value();
	}
}

class Property : public HostedModuleTest
{
protected:
	// The camera state the next call of view reads, chosen at random.
	void randomise_camera(Random &random, int32_t view, bool *position_complete)
	{
		// In the remaining fifth of the steps the resolutions stay as an earlier step left them
		// for this view area.
		if (random.chance(0.8)) {
			standin::set_max_resolution(view, random.resolution(), random.resolution());
			resolution_aspect_t aspect = {};
			aspect.min_width = random.resolution();
			aspect.min_height = random.resolution();
			standin::set_minimum_resolution(view, aspect);
		}

		// The longest number, -2147483648, has 11 characters, which makes 45 with the text around
		// it; the group name below comes to 26 of its 32 bytes.
		char name[64];
		std::snprintf(name, sizeof(name), "PTZ.Various.V%d.MaxProportionalSpeed", view);
		// Reset on every call, or a failure chosen in an earlier step would still be expected
		// after a readable text is set. A read failure and a missing parameter both set it.
		param_fails_ = false;
		switch (random.below(5)) {
		case 0:
			standin::set_param_failure(name);
			param_fails_ = true;
			break;
		case 1:
			standin::clear_param(name);
			param_fails_ = true;
			break;
		default:
			standin::set_param(name, random.param_text());
			break;
		}

		char group[32];
		std::snprintf(group, sizeof(group), "PTZ_POSITION_IS%d", view);
		*position_complete = false;
		pan_ = tilt_ = 0.0F;
		// One group at a time: the store holds a few dozen.
		groupstore::local().clear();
		// Leaves the store empty with *position_complete false, so the test accepts no position
		// from this step.
		if (random.chance(0.1))
			return;
		const std::vector<int32_t> zooms
			= { 0, 1, 2, 5000, 9998, 9999, 10000, -1, INT32_MIN, INT32_MAX };
		const int32_t zoom = random.chance(0.8) ? random.pick(zooms) : random.int32();
		pan_ = random.position_float();
		tilt_ = random.position_float();
		std::vector<groupstore::Member> members;
		bool has_zoom = false, has_tilt = false, has_pan = false;
		// The flags remember which of the three needed members went in. With the early return
		// above, about 0.9 to the fourth power, or 66 percent, of the steps publish a complete
		// group; OTHER has no say in that.
		if ((has_zoom = random.chance(0.9)))
			members.push_back(groupstore::int_member("ZOOM_QUELM", zoom));
		if (random.chance(0.1))
			members.push_back(groupstore::int_member("OTHER", random.int32()));
		if ((has_tilt = random.chance(0.9)))
			members.push_back(groupstore::float_member("TILT_DEG", tilt_));
		if ((has_pan = random.chance(0.9)))
			members.push_back(groupstore::float_member("PAN_DEG", pan_));
		ASSERT_TRUE(groupstore::local().publish(group, members));
		*position_complete = has_zoom && has_tilt && has_pan;
	}

	bool param_fails_ = false;
	// The published angles in degrees, kept so that the test can work out the expected result: 90
	// must come back as 0.5 and -45 as -0.25.
	float pan_ = 0.0F;
	float tilt_ = 0.0F;
};

TEST_F(Property, EveryResultIsAValueOrTheFailureValue)
{
	const uint64_t seed = env_number("VANTREL_PROPERTY_SEED", DEFAULT_SEED);
	const unsigned long steps = env_number("VANTREL_PROPERTY_STEPS", DEFAULT_STEPS);
	// Printed and flushed before the first step, so the seed is known even if the process dies in
	// the middle of the run.
	std::printf("property: seed %" PRIu64 ", %lu steps (VANTREL_PROPERTY_SEED, "
		    "VANTREL_PROPERTY_STEPS)\n",
		    seed, steps);
	std::fflush(stdout);
	RecordProperty("seed", std::to_string(seed));
	Random random(seed);

	size_t moves_sent = 0;
	size_t failure_values = 0;
	for (unsigned long step = 0; step < steps; ++step) {
		if (HasFailure())
			return; // the first failing step says enough

		const std::string function = FUNCTIONS[random.below(6)];
		const int32_t view = random.view();
		SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": "
			     + function + " on view area " + std::to_string(view));

		bool position_complete = false;
		randomise_camera(random, view, &position_complete);
		// An ASSERT inside randomise_camera() leaves only that method, so the test has to stop by
		// itself.
		if (HasFatalFailure())
			return;
		const VideoAnswer video = video_answer(random);
		streamer_.set_reply(video.reply);
		const Reply coordinator_reply = move_answer(random);
		// The handler holds its own copy of the reply, because the services run on another thread
		// and the local goes away at the end of the step.
		coordinator_.set_handler(
			[coordinator_reply](const MoveCall &) { return coordinator_reply; });
		// Now and then the host unloads the module and keeps using it, as after
		// a reload of the script environment.
		if (random.chance(0.01))
			host().unload();

		std::vector<Arg> args = { int_arg(view) };
		double pan = 0, tilt = 0, zoom = 0, speed = 0;
		int32_t types[3] = {};
		if (function == "move") {
			pan = random.number();
			tilt = random.number();
			zoom = random.number();
			speed = random.number();
			for (int32_t &type : types)
				type = random.chance(0.5) ? ABS : CONT;
			args = { int_arg(view),      double_arg(pan),    enum_arg(types[0]),
				 double_arg(tilt),   enum_arg(types[1]), double_arg(zoom),
				 enum_arg(types[2]), double_arg(speed) };
		}

		// Emptied right before the call, so that the checks below see the calls and messages of
		// this step alone.
		coordinator_.clear_calls();
		clear_logs();
		const Result result = call(function, args);

		for (const LogMessage &message : syslog_messages())
			EXPECT_EQ(message.priority, LOG_WARNING) << message.text;
		ASSERT_EQ(glib_warnings(), std::vector<std::string> {});
		ASSERT_EQ(host().errors(), std::vector<std::string> {});

		if (function == "move") {
			ASSERT_EQ(result.kind, Result::Kind::None);
			const std::vector<MoveCall> sent = coordinator_.calls();
			const bool nan = std::isnan(pan) || std::isnan(tilt) || std::isnan(zoom)
				|| std::isnan(speed);
			// Infinities and huge numbers are not listed here: with a continuous zoom such a move
			// must still be sent.
			if (nan || view < 0) {
				EXPECT_EQ(sent.size(), 0u)
					<< "a move with a NaN or a negative view area";
			} else if (types[2] == CONT) {
				EXPECT_EQ(sent.size(), 1u)
					<< "a continuous zoom move is always sent";
			} else {
				// With an absolute zoom the move may be sent or dropped, but never sent twice.
				EXPECT_LE(sent.size(), 1u);
			}
			for (const MoveCall &m : sent) {
				EXPECT_EQ(m.view, view);
				EXPECT_EQ(m.client, "Vantrel");
				EXPECT_EQ(m.field(5), types[0]);
				EXPECT_EQ(m.field(9), types[1]);
				EXPECT_EQ(m.field(13), types[2]);
			}
			moves_sent += sent.size();
			continue;
		}

		if (function == "getPosition") {
			ASSERT_EQ(result.kind, Result::Kind::Array);
			EXPECT_EQ(result.type, "array of core.double");
			// An empty array is accepted even when the group was complete; the reverse, a position
			// from an incomplete group, is a failure.
			if (result.array.empty()) {
				EXPECT_TRUE(result.null_record) << "an empty array from a record";
				++failure_values;
				continue;
			}
			EXPECT_TRUE(position_complete) << "a position from a short group";
			ASSERT_EQ(result.array.size(), 3u) << "a partial position";
			EXPECT_TRUE(same_double(result.array[0], static_cast<double>(pan_) / 180.0))
				<< result.array[0];
			EXPECT_TRUE(
				same_double(result.array[1], static_cast<double>(tilt_) / 180.0))
				<< result.array[1];
			// Must hold for whatever zoom was published, INT32_MIN and -1 included, whereas pan
			// and tilt may be NaN or infinite.
			EXPECT_TRUE(std::isfinite(result.array[2])) << result.array[2];
			EXPECT_GE(result.array[2], 0.0);
			continue;
		}

		// The four functions with one number.
		ASSERT_EQ(result.kind, Result::Kind::Double);
		EXPECT_EQ(result.type, "core.double");
		EXPECT_TRUE(std::isfinite(result.number)) << result.number;
		if (result.number == -1.0)
			++failure_values;
		if (function == "getViewAreaWidth") {
			// Exact comparison is right here, as a double holds every int32 without rounding.
			EXPECT_EQ(result.number, video.width);
		} else if (function == "getMaxZoomFactorWithoutUpscaling") {
			// Covers the failure value, a width of 0 and negative widths. With a positive width
			// the result need only be finite.
			if (video.width <= 0) {
				EXPECT_EQ(result.number, -1.0)
					<< "a zoom limit without a stream width";
			}
		} else if (function == "getMaxSpeed") {
			if (param_fails_) {
				EXPECT_EQ(result.number, -1.0) << "a speed from a failed read";
			}
		}
	}
	// The check at the top of the loop does not see a failure in the last step.
	if (HasFailure())
		return;
	std::printf("property: %zu moves sent, %zu failure values\n", moves_sent, failure_values);
	// The run exercised both sides.
	EXPECT_GT(moves_sent, 0u);
	// Guards against a run that passes without testing much. One step can raise only one of the
	// two counters, so a very small VANTREL_PROPERTY_STEPS fails here.
	EXPECT_GT(failure_values, 0u);
}

} // namespace
} // namespace vantrel::test
