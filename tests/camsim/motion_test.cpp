// motion_test.cpp - the simulated head: arrival times, continuous runs, limits and the zoom scale
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "camera_description.h"
#include "motion.h"

using vantrel::camsim::MOVE_ABS;
using vantrel::camsim::MOVE_CONT;
using vantrel::camsim::MoveCommand;
using vantrel::camsim::ViewMotion;

namespace {

constexpr int32_t Q16 = 65536;

int32_t q16(double v)
{
	return static_cast<int32_t>(std::lround(v * Q16));
}

// View area 1 of the example camera (L = 6, pan -1..1, tilt -0.5..0.5, pan
// rate 0.5 per second) with the lines given.
vantrel::description::ViewDescription view_with(const std::string &lines)
{
	vantrel::description::CameraDescription camera;
	std::string error;
	EXPECT_TRUE(vantrel::description::parse("[view 1]\n"
						"max_resolution = 1920x1080\n"
						"min_resolution = 320x180\n"
						"pan_rate = 0.5\n"
							+ lines,
						"t.conf", &camera, &error))
		<< error;
	return camera.views.at(0);
}

// Tilt at 0.25 and zoom at 0.5 per second.
vantrel::description::ViewDescription example_view()
{
	return view_with("tilt_rate = 0.25\nzoom_rate = 0.5\n");
}

MoveCommand command(double pan, int32_t pan_type, double tilt, int32_t tilt_type, int32_t zoom,
		    int32_t zoom_type, double speed_percent)
{
	return MoveCommand { q16(pan), pan_type,  q16(tilt),         tilt_type,
			     zoom,     zoom_type, q16(speed_percent) };
}

// Advances in 20 ms ticks, as the simulator does at 50 Hz.
void run_for(ViewMotion &m, double seconds)
{
	int ticks = static_cast<int>(std::lround(seconds / 0.02));
	for (int i = 0; i < ticks; ++i)
		m.advance(0.02);
}

TEST(Motion, AbsoluteArrivesWhenItsSpeedSays)
{
	ViewMotion m(example_view());
	// 0.5 of 180 degrees at 50 % of 0.5 per second: 2 seconds; tilt -0.25 at
	// 50 % of 0.25 per second: 2 seconds too.
	ASSERT_TRUE(m.move(command(0.5, MOVE_ABS, -0.25, MOVE_ABS, 0, MOVE_ABS, 50.0), nullptr));
	run_for(m, 1.0);
	EXPECT_NEAR(m.pan(), 0.25, 1e-9);
	EXPECT_NEAR(m.tilt(), -0.125, 1e-9);
	run_for(m, 0.9);
	EXPECT_LT(m.pan(), 0.5 - 0.02);
	run_for(m, 0.1);
	EXPECT_NEAR(m.pan(), 0.5, 1e-6);
	EXPECT_NEAR(m.tilt(), -0.25, 1e-6);
	// It stays there.
	run_for(m, 1.0);
	EXPECT_DOUBLE_EQ(m.pan(), 0.5);
	EXPECT_DOUBLE_EQ(m.tilt(), -0.25);
	EXPECT_EQ(m.pan_axis().velocity(), 0.0);
}

TEST(Motion, AbsoluteZoomFollowsTheSpacedScale)
{
	ViewMotion m(example_view());
	// Spaced zoom 52429 is zoom factor 3 at L = 6: 0.8 of the scale at 0.5 per second.
	ASSERT_TRUE(m.move(command(0, MOVE_ABS, 0, MOVE_ABS, 52429, MOVE_ABS, 100.0), nullptr));
	run_for(m, 0.8);
	EXPECT_NEAR(m.spaced_zoom(), 0.4, 1e-9);
	EXPECT_NEAR(m.zoom_factor(), 1.0 / (0.6 + 0.4 / 6.0), 1e-9);
	run_for(m, 0.8);
	EXPECT_NEAR(m.zoom_factor(), 3.0, 1e-4);
	EXPECT_EQ(m.published().zoom_quelm, 1 + std::lround(52429.0 / Q16 * 9998));
}

TEST(Motion, ContinuousRunsUntilTheNextMove)
{
	ViewMotion m(example_view());
	// Half the rate at full speed: 0.25 per second, for as long as no move comes.
	ASSERT_TRUE(m.move(command(0.5, MOVE_CONT, -1.0, MOVE_CONT, q16(0.5), MOVE_CONT, 100.0),
			   nullptr));
	run_for(m, 1.0);
	EXPECT_NEAR(m.pan(), 0.25, 1e-9);
	EXPECT_NEAR(m.tilt(), -0.25, 1e-9);
	EXPECT_NEAR(m.spaced_zoom(), 0.25, 1e-9);
	run_for(m, 1.0);
	EXPECT_NEAR(m.pan(), 0.5, 1e-9);
	EXPECT_NEAR(m.tilt(), -0.5, 1e-9); // at its limit since 2 s

	// The next move stops pan and reverses zoom at quarter speed.
	ASSERT_TRUE(m.move(command(0, MOVE_CONT, 0, MOVE_CONT, -Q16, MOVE_CONT, 25.0), nullptr));
	run_for(m, 1.0);
	EXPECT_NEAR(m.pan(), 0.5, 1e-9);
	EXPECT_NEAR(m.spaced_zoom(), 0.5 - 0.125, 1e-9);
}

TEST(Motion, LimitsHold)
{
	ViewMotion m(example_view());
	// Targets beyond the limits are clamped; values beyond +-1 run at full rate.
	ASSERT_TRUE(
		m.move(command(3.0, MOVE_ABS, -2.0, MOVE_ABS, 2 * Q16, MOVE_ABS, 100.0), nullptr));
	run_for(m, 10.0);
	EXPECT_DOUBLE_EQ(m.pan(), 1.0);
	EXPECT_DOUBLE_EQ(m.tilt(), -0.5);
	EXPECT_DOUBLE_EQ(m.spaced_zoom(), 1.0);
	EXPECT_DOUBLE_EQ(m.zoom_factor(), 6.0);
	EXPECT_EQ(m.published().zoom_quelm, 9999);

	ASSERT_TRUE(m.move(command(-5.0, MOVE_CONT, 5.0, MOVE_CONT, -5 * Q16, MOVE_CONT, 100.0),
			   nullptr));
	run_for(m, 1.0);
	EXPECT_NEAR(m.pan(), 0.5, 1e-9); // -5 counts as -1: 0.5 per second
	run_for(m, 10.0);
	EXPECT_DOUBLE_EQ(m.pan(), -1.0);
	EXPECT_DOUBLE_EQ(m.tilt(), 0.5);
	EXPECT_DOUBLE_EQ(m.spaced_zoom(), 0.0);
	EXPECT_DOUBLE_EQ(m.zoom_factor(), 1.0);
	EXPECT_EQ(m.published().zoom_quelm, 1);
	EXPECT_EQ(m.pan_axis().velocity(), 0.0); // resting against the limit
}

TEST(Motion, SpeedIsAPercentOfTheRate)
{
	struct {
		int32_t field;
		double fraction;
	} cases[] = {
		{ 6553600, 1.0 },  { 3276800, 0.5 },  { 6600, 6600.0 / Q16 / 100 },
		{ 0, 0.0 },        { -3276800, 0.0 }, // no negative speeds
		{ 13107200, 1.0 },                    // at most the axis' rate
	};
	for (const auto &c : cases)
		EXPECT_DOUBLE_EQ(vantrel::camsim::speed_fraction(c.field), c.fraction) << c.field;

	ViewMotion m(example_view());
	ASSERT_TRUE(m.move(command(1.0, MOVE_CONT, 0, MOVE_ABS, 0, MOVE_ABS, 0.0), nullptr));
	run_for(m, 1.0);
	EXPECT_EQ(m.pan(), 0.0);
}

TEST(Motion, StepSizeDoesNotMatter)
{
	ViewMotion a(example_view()), b(example_view());
	MoveCommand c = command(0.75, MOVE_ABS, 0.1, MOVE_CONT, 40000, MOVE_ABS, 30.0);
	ASSERT_TRUE(a.move(c, nullptr));
	ASSERT_TRUE(b.move(c, nullptr));
	run_for(a, 1.5);
	b.advance(0.7);
	b.advance(0.013);
	b.advance(0.787);
	EXPECT_NEAR(a.pan(), b.pan(), 1e-9);
	EXPECT_NEAR(a.tilt(), b.tilt(), 1e-9);
	EXPECT_NEAR(a.spaced_zoom(), b.spaced_zoom(), 1e-9);
}

TEST(Motion, UnknownMoveTypeIsRefusedWhole)
{
	const struct {
		int32_t pan_type, tilt_type, zoom_type;
		const char *error;
	} cases[] = {
		{ 2, MOVE_ABS, MOVE_ABS, "pan move type 2 is neither 1 (ABS) nor 3 (CONT)" },
		{ MOVE_CONT, 0, MOVE_ABS, "tilt move type 0 is neither 1 (ABS) nor 3 (CONT)" },
		{ MOVE_CONT, MOVE_CONT, -1, "zoom move type -1 is neither 1 (ABS) nor 3 (CONT)" },
	};
	for (const auto &c : cases) {
		ViewMotion m(example_view());
		std::string error;
		EXPECT_FALSE(
			m.move(command(0.5, c.pan_type, 0.25, c.tilt_type, Q16, c.zoom_type, 100.0),
			       &error));
		EXPECT_EQ(error, c.error);
		run_for(m, 1.0);
		EXPECT_EQ(m.pan(), 0.0);
		EXPECT_EQ(m.tilt(), 0.0);
		EXPECT_EQ(m.spaced_zoom(), 0.0);
	}
}

TEST(Motion, StartsWhereTheDescriptionSays)
{
	vantrel::description::ViewDescription v = example_view();
	v.pan = 0.5;
	v.tilt = -0.25;
	v.zoom_factor = 2.0;
	ViewMotion m(v);
	EXPECT_DOUBLE_EQ(m.pan(), 0.5);
	EXPECT_DOUBLE_EQ(m.tilt(), -0.25);
	EXPECT_NEAR(m.zoom_factor(), 2.0, 1e-12);
	EXPECT_NEAR(m.spaced_zoom(), 0.6, 1e-12); // (1 - 1/2) * 6/5
	vantrel::camsim::PublishedPosition p = m.published();
	EXPECT_EQ(p.pan_deg, 90.0f);
	EXPECT_EQ(p.tilt_deg, -45.0f);
	EXPECT_EQ(p.zoom_quelm, 1 + 5999); // round(0.6 * 9998) = 5999
}

TEST(Motion, ZoomScale)
{
	using vantrel::camsim::spaced_zoom_of;
	using vantrel::camsim::zoom_factor_of;
	// The module's reading of zoom value 5000 at L = 6 (s = 4999/9998 = 0.5).
	EXPECT_NEAR(zoom_factor_of(0.5, 6.0), 12.0 / 7.0, 1e-12);
	EXPECT_DOUBLE_EQ(zoom_factor_of(0.0, 6.0), 1.0);
	EXPECT_DOUBLE_EQ(zoom_factor_of(1.0, 6.0), 6.0);
	for (double z : { 1.0, 1.5, 2.0, 3.0, 6.0 })
		EXPECT_NEAR(zoom_factor_of(spaced_zoom_of(z, 6.0), 6.0), z, 1e-12) << z;
	EXPECT_EQ(spaced_zoom_of(0.5, 6.0), 0.0);
	EXPECT_EQ(spaced_zoom_of(12.0, 6.0), 1.0);
}

TEST(Motion, NoZoomWithoutAMinimumWidth)
{
	vantrel::description::ViewDescription v = example_view();
	v.min_width = 0;
	ViewMotion m(v);
	EXPECT_EQ(m.zoom_limit(), 1.0);
	ASSERT_TRUE(m.move(command(0, MOVE_ABS, 0, MOVE_ABS, Q16, MOVE_CONT, 100.0), nullptr));
	run_for(m, 1.0);
	EXPECT_EQ(m.spaced_zoom(), 0.0);
	EXPECT_EQ(m.zoom_factor(), 1.0);
	EXPECT_EQ(m.published().zoom_quelm, 1);
}

// --- Dynamics of a real head -----------------------------------------------------------------

namespace dynamics {

struct Step {
	double at;
	enum Kind { Move, Halt, Pan, Published, Zoom } kind;
	double value;            // Move: pan (ABS or CONT), else the expected value
	int32_t type = MOVE_ABS; // Move: the pan move type
	double speed = 100.0;    // Move: percent
};

struct Case {
	const char *name;
	std::string lines;
	std::vector<Step> steps;
	double peak; // highest pan seen, sampled every millisecond (NAN: not checked)
};

constexpr double TOLERANCE = 1e-9;

// Moves at 1 ms steps from one step to the next; the Moves hold tilt and zoom.
void run_case(const Case &c)
{
	SCOPED_TRACE(c.name);
	ViewMotion m(view_with(c.lines));
	double peak = m.pan();
	double now = 0.0;
	for (const Step &s : c.steps) {
		while (now < s.at - 1e-12) {
			double dt = std::min(0.001, s.at - now);
			m.advance(dt);
			now += dt;
			peak = std::max(peak, m.pan());
		}
		switch (s.kind) {
		case Step::Move:
			ASSERT_TRUE(m.move(
				command(s.value, s.type, 0, MOVE_CONT, 0, MOVE_CONT, s.speed),
				nullptr));
			break;
		case Step::Halt:
			m.halt();
			break;
		case Step::Pan:
			EXPECT_NEAR(m.pan(), s.value, TOLERANCE) << "true pan at " << s.at;
			break;
		case Step::Published:
			EXPECT_NEAR(m.published().pan_deg, s.value * 180.0, 1e-4)
				<< "published pan at " << s.at;
			break;
		case Step::Zoom:
			EXPECT_NEAR(m.spaced_zoom(), s.value, TOLERANCE) << "zoom at " << s.at;
			break;
		}
	}
	if (!std::isnan(c.peak)) {
		EXPECT_NEAR(peak, c.peak, TOLERANCE) << "highest pan";
	}
}

Step move_at(double at, double pan, int32_t type = MOVE_ABS, double speed = 100.0)
{
	return { at, Step::Move, pan, type, speed };
}

Step pan_at(double at, double pan)
{
	return { at, Step::Pan, pan };
}

TEST(Dynamics, EachEffectFollowsItsFormula)
{
	// Targets are multiples of 1/65536, so that the Move carries them exactly.
	const double peak
		= std::sqrt(2 * 2 * 2 * 0.0625 / 4);   // short move: sqrt(2 a d D / (a + d))
	const double back = std::sqrt(2 * 1 * 0.0625); // the way back after an overshoot
	const Case cases[] = {
		{ "accelerates, cruises and brakes onto the target",
		  "pan_accel = 2\npan_decel = 1\n",
		  {
			  move_at(0, 0.5),
			  pan_at(0.1, 0.5 * 2 * 0.1 * 0.1), // a t^2 / 2
			  pan_at(0.25, 0.0625),             // at V = 0.5 after V / a
			  pan_at(0.5, 0.0625 + 0.5 * 0.25), // cruising
			  pan_at(0.875, 0.375),             // braking starts V^2 / 2d before
			  pan_at(1.125, 0.375 + 0.5 * 0.25 - 0.5 * 1 * 0.25 * 0.25),
			  pan_at(1.374, 0.5 - 0.5 * 1 * 0.001 * 0.001),
			  pan_at(1.375, 0.5), // D / V + V / 2a + V / 2d
			  pan_at(3, 0.5),
		  },
		  0.5 },
		{ "a short move never reaches its speed",
		  "pan_accel = 2\npan_decel = 2\n",
		  {
			  move_at(0, 0.0625),
			  pan_at(peak / 2, 0.03125),
			  pan_at(peak, 0.0625),
			  pan_at(1, 0.0625),
		  },
		  0.0625 },
		{ "unlimited acceleration, limited braking",
		  "pan_decel = 0.5\n",
		  {
			  move_at(0, -0.5, MOVE_ABS, 50),
			  pan_at(0.2, -0.05),                     // at 0.25 per second at once
			  pan_at(1.75, -0.4375),                  // braking for 0.5 s from here
			  pan_at(2, -0.4375 - 0.0625 + 0.015625), // v t - d t^2 / 2
			  pan_at(2.25, -0.5),
		  },
		  0.0 },
		{ "command latency delays the start",
		  "command_latency = 0.2\n",
		  {
			  move_at(0, 0.5, MOVE_ABS, 50),
			  pan_at(0.2, 0.0),
			  pan_at(0.3, 0.025),
			  pan_at(2.2, 0.5),
		  },
		  0.5 },
		{ "moves in the pipeline keep their order",
		  "command_latency = 0.3\n",
		  {
			  move_at(0, 1.0, MOVE_CONT),
			  move_at(0.1, 0.0, MOVE_CONT),
			  pan_at(0.3, 0.0),
			  pan_at(0.35, 0.025),
			  pan_at(0.4, 0.05),
			  pan_at(1, 0.05),
		  },
		  0.05 },
		{ "the report lags the truth",
		  "report_delay = 0.1\n",
		  {
			  move_at(0, 0.5),
			  { 0.1, Step::Published, 0.0 },
			  pan_at(0.2, 0.1),
			  { 0.2, Step::Published, 0.05 },
			  { 1.05, Step::Published, 0.475 },
			  pan_at(1.05, 0.5),
			  { 1.1, Step::Published, 0.5 },
		  },
		  0.5 },
		{ "below the minimum speed nothing moves",
		  "pan_min_speed = 10\n",
		  {
			  move_at(0, 0.5, MOVE_ABS, 9.99),
			  pan_at(1, 0.0),
			  move_at(1, 0.5, MOVE_CONT, 19.9), // 0.5 x 19.9 percent of the range
			  pan_at(2, 0.0),
			  move_at(2, 0.5, MOVE_ABS, 10),
			  pan_at(3, 0.05),
		  },
		  NAN },
		{ "the speed curve maps the command to the rate",
		  "pan_speed_curve = 50:0.25 100:1\n",
		  {
			  move_at(0, 1.0, MOVE_CONT, 50),
			  pan_at(1, 0.125),
			  move_at(1, 1.0, MOVE_CONT, 75), // halfway from 0.25 to 1
			  pan_at(2, 0.125 + 0.5 * 0.625),
			  move_at(2, 0.5, MOVE_CONT, 40), // 20 percent: 0.2 / 0.5 x 0.25
			  pan_at(3, 0.4375 + 0.5 * 0.1),
		  },
		  NAN },
		{ "a continuous run speeds up and brakes to a stop",
		  "pan_accel = 1\npan_decel = 2\n",
		  {
			  move_at(0, 1.0, MOVE_CONT),
			  pan_at(0.5, 0.125),
			  pan_at(1, 0.375),
			  move_at(1, 0.0, MOVE_CONT),
			  pan_at(1.25, 0.375 + 0.0625), // v^2 / 2d
			  pan_at(2, 0.4375),
		  },
		  0.4375 },
		{ "a continuous run brakes to a stop at the limit",
		  "pan_range = -1 0.3\npan_decel = 1\n",
		  {
			  move_at(0, 1.0, MOVE_CONT),
			  pan_at(0.35, 0.175),
			  pan_at(0.85, 0.3),
			  pan_at(2, 0.3),
		  },
		  0.3 },
		{ "too close to brake: past the target and back",
		  "pan_decel = 1\n",
		  {
			  move_at(0, 1.0),
			  move_at(1, 0.5625),
			  pan_at(1.5, 0.625),
			  pan_at(1.5 + back, 0.5625),
			  pan_at(3, 0.5625),
		  },
		  0.625 },
		{ "the pan rate divided by the zoom factor",
		  "rate_follows_zoom = on\nposition = 0 0 2\n",
		  {
			  move_at(0, 1.0, MOVE_CONT),
			  pan_at(1, 0.25),
		  },
		  NAN },
		{ "without the option the zoom does not matter",
		  "rate_follows_zoom = off\nposition = 0 0 2\n",
		  {
			  move_at(0, 1.0, MOVE_CONT),
			  pan_at(1, 0.5),
		  },
		  NAN },
		{ "slack is taken up on a reversal only",
		  "pan_backlash = 9\n", // 0.05 of 180 degrees
		  {
			  move_at(0, 0.25), // the first motion starts with the slack taken up
			  pan_at(0.5, 0.25),
			  move_at(1, 0.125),
			  pan_at(1.1, 0.25), // 0.05 of slack at 0.5 per second
			  pan_at(1.2, 0.2),
			  pan_at(1.35, 0.125),
			  move_at(2, 0.0), // same direction: at once
			  pan_at(2.1, 0.075),
			  move_at(3, 0.125, MOVE_CONT), // 0.0625 per second: 0.8 s of slack
			  pan_at(3.8, 0.0),
			  pan_at(4, 0.0125),
		  },
		  0.25 },
		{ "slack and braking: the drive brakes the distance and the slack",
		  "pan_backlash = 9\npan_decel = 1\n",
		  {
			  move_at(0, 0.5), move_at(2, 0.0), pan_at(2.1, 0.5),
			  pan_at(2.85, 0.125), // 0.55 of drive: 0.425 cruising (0.05 of it slack)
			  pan_at(3.35, 0.0),   // 0.125 in 0.5 s
		  },
		  0.5 },
		{ "slack stays with the drive when the rate is taken from the zoom every 1 ms",
		  "pan_accel = 1.6\npan_decel = 1.2\npan_backlash = 9\nrate_follows_zoom = on\n",
		  {
			  move_at(0, -0.1875),
			  move_at(2, -0.15625),
			  move_at(4, 0.15625),
			  pan_at(4.2, -0.15625 + 0.5 * 1.6 * 0.2 * 0.2),
			  move_at(6, -0.15625),
			  pan_at(6.2, 0.15625), // 0.032 of the 0.05 of slack taken up
			  pan_at(6.3, 0.15625 - (0.5 * 1.6 * 0.3 * 0.3 - 0.05)),
		  },
		  0.15625 },
		{ "a head that sticks stops dead and forgets what was pending",
		  "command_latency = 0.2\n",
		  {
			  move_at(0, 1.0, MOVE_CONT),
			  move_at(0.4, -1.0, MOVE_CONT),
			  { 0.5, Step::Halt, 0 },
			  pan_at(0.5, 0.15),
			  pan_at(2, 0.15),
			  move_at(2, 0.0),
			  pan_at(2.2, 0.15),
			  pan_at(2.5, 0.0),
		  },
		  0.15 },
	};
	for (const Case &c : cases)
		run_case(c);
}

TEST(Dynamics, ZoomAcceleratesAndBrakesToo)
{
	ViewMotion m(view_with("zoom_rate = 0.5\nzoom_accel = 1\nzoom_decel = 4\n"));
	// To s = 0.5: 0.125 accelerating (0.5 s), 0.03125 braking (0.125 s), 0.34375 cruising.
	ASSERT_TRUE(m.move(command(0, MOVE_CONT, 0, MOVE_CONT, Q16 / 2, MOVE_ABS, 100.0), nullptr));
	m.advance(0.5);
	EXPECT_NEAR(m.spaced_zoom(), 0.125, TOLERANCE);
	m.advance(0.6875);
	EXPECT_NEAR(m.spaced_zoom(), 0.5 - 0.03125, TOLERANCE);
	m.advance(0.125);
	EXPECT_NEAR(m.spaced_zoom(), 0.5, TOLERANCE);
	EXPECT_EQ(m.zoom_axis().velocity(), 0.0);
}

// Every effect at once, for the properties that hold whatever the dynamics.
const char *ALL_EFFECTS = "pan_accel = 1.5\npan_decel = 0.8\ntilt_rate = 0.3\ntilt_accel = 0.7\n"
			  "zoom_accel = 0.9\nzoom_decel = 2\npan_backlash = 1.5\n"
			  "tilt_backlash = 0.7\ncommand_latency = 0.13\nreport_delay = 0.07\n"
			  "rate_follows_zoom = on\npan_min_speed = 3\n"
			  "tilt_speed_curve = 30:0.1 80:0.6\n";

void drive(ViewMotion &m, int i)
{
	const double pans[] = { 0.4, -0.3, 0.1, 0.7 };
	m.move(command(pans[i % 4], i % 3 == 2 ? MOVE_CONT : MOVE_ABS, -0.2 + 0.1 * i, MOVE_ABS,
		       (i * 9000) % Q16, MOVE_ABS, 30.0 + 20 * (i % 4)),
	       nullptr);
}

TEST(Dynamics, StepSizeDoesNotMatterWithEveryEffect)
{
	ViewMotion a(view_with(ALL_EFFECTS)), b(view_with(ALL_EFFECTS));
	for (int i = 0; i < 8; ++i) {
		drive(a, i);
		drive(b, i);
		run_for(a, 0.8); // 40 ticks of 20 ms
		b.advance(0.0137);
		b.advance(0.5);
		b.advance(0.2863);
		EXPECT_NEAR(a.pan(), b.pan(), 1e-9) << i;
		EXPECT_NEAR(a.tilt(), b.tilt(), 1e-9) << i;
		EXPECT_NEAR(a.spaced_zoom(), b.spaced_zoom(), 1e-9) << i;
		EXPECT_EQ(a.published().zoom_quelm, b.published().zoom_quelm) << i;
	}
}

TEST(Dynamics, PublishedIsTheTruthOfReportDelayAgo)
{
	ViewMotion m(view_with(ALL_EFFECTS));
	// 0.07 s of delay is 70 steps of a millisecond.
	std::vector<vantrel::camsim::PublishedPosition> truth;
	for (int step = 0; step < 6000; ++step) {
		if (step % 700 == 0)
			drive(m, step / 700);
		if (step == 3000)
			m.halt();
		vantrel::camsim::PublishedPosition now {
			static_cast<float>(m.pan() * 180), static_cast<float>(m.tilt() * 180),
			1 + static_cast<int32_t>(std::lround(m.spaced_zoom() * 9998))
		};
		truth.push_back(now);
		if (step >= 70) {
			const auto &then = truth[step - 70];
			const auto p = m.published();
			ASSERT_NEAR(p.pan_deg, then.pan_deg, 1e-3) << step;
			ASSERT_NEAR(p.tilt_deg, then.tilt_deg, 1e-3) << step;
			ASSERT_NEAR(p.zoom_quelm, then.zoom_quelm, 1) << step;
		}
		m.advance(0.001);
	}
}

TEST(Dynamics, AbsoluteMovesNeverPassTheirTarget)
{
	// From rest or from a slower motion, braking always ends on the target.
	ViewMotion m(view_with(ALL_EFFECTS));
	const double targets[] = { 0.3125, 0.8125, -0.1875, -0.25, 0.5, 0.4375 };
	for (double target : targets) {
		SCOPED_TRACE(target);
		ASSERT_TRUE(m.move(command(target, MOVE_ABS, 0, MOVE_CONT, 0, MOVE_CONT, 60.0),
				   nullptr));
		const double from = m.pan();
		for (int i = 0; i < 8000; ++i) {
			m.advance(0.001);
			if (target > from)
				ASSERT_LE(m.pan(), target + 1e-12);
			else
				ASSERT_GE(m.pan(), target - 1e-12);
		}
		EXPECT_DOUBLE_EQ(m.pan(), target);
	}
}

} // namespace dynamics

} // namespace
