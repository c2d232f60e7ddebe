// motion_test.cpp - the simulated head: arrival times, continuous runs, limits and the zoom scale
#include <gtest/gtest.h>

#include <cmath>
#include <string>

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

// View area 1 of the example camera: L = 6, pan -1..1, tilt -0.5..0.5,
// rates 0.5 per second.
vantrel::description::ViewDescription example_view()
{
	vantrel::description::CameraDescription camera;
	std::string error;
	EXPECT_TRUE(vantrel::description::parse("[view 1]\n"
						"max_resolution = 1920x1080\n"
						"min_resolution = 320x180\n"
						"pan_rate = 0.5\n"
						"tilt_rate = 0.25\n"
						"zoom_rate = 0.5\n",
						"t.conf", &camera, &error))
		<< error;
	return camera.views.at(0);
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

} // namespace
