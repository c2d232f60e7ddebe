// scene_test.cpp - the scene sections of the description, object paths, windows and detections
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "camera_description.h"
#include "scene_model.h"

namespace {

using vantrel::description::CameraDescription;
using namespace vantrel::scene;

// Checks the scene description parser and the scene model in process, without starting the
// simulator. Data runs from text through parse to a CameraDescription, from there to object poses
// at a given time, through a view's window to boxes, and into the frames that detect returns; the
// tests of track numbers, timing and JSON build their input by hand. Pan and tilt are fractions of
// 180 degrees, while sizes and fields of view are in degrees. Box coordinates run from -1 to 1
// across the window, so a width of 2 fills it. parse_ok reports a failed parse but lets the test
// go on.
CameraDescription parse_ok(const std::string &text)
{
	CameraDescription camera;
	std::string error;
	EXPECT_TRUE(vantrel::description::parse(text, "dir/t.conf", &camera, &error)) << error;
	return camera;
}

TEST(SceneDescription, EveryKeyAndDefaults)
{
	// The # marks test where a comment starts: the one inside hall#2.png belongs to the name, the
	// one that opens a colour belongs to the value, and one after a value and a space begins a
	// comment. View 2 and the object still have no keys, so they show the defaults.
	CameraDescription camera = parse_ok("[view 1]\n"
					    "fov = 90 50   # wide\n"
					    "[view 2]\n"
					    "[scene]\n"
					    "backdrop = hall#2.png  # a photo\n"
					    "backdrop_pan = -0.5 0.5\n"
					    "backdrop_tilt = -0.25 0.25\n"
					    "detection_rate = 25\n"
					    "detection_latency = 0.2\n"
					    "detection_noise = 0.01\n"
					    "detection_miss = 0.1\n"
					    "seed = 4294967295\n"
					    "detection_false = 0.05\n"
					    "track_memory = 2.5\n"
					    "[object car-1]\n"
					    "class = car\n"
					    "present = 0 4, 6.5 10\n"
					    "size = 8 3\n"
					    "colour = #0a0B0c # dark\n"
					    "waypoints = 0 0 0, 2 0.5 -0.1, 4 0 0\n"
					    "[object ball]\n"
					    "colour = yellow\n"
					    "shape = round\n"
					    "pan = -0.05 + 0.1 sin(10, 90) - 2 cos(4)\n"
					    "[object still]\n"
					    "[occluder wall]\n"
					    "pan = 0.1 0.2\n"
					    "tilt = -0.5 0\n"
					    "colour = white\n");
	EXPECT_EQ(camera.find(1)->fov_h_deg, 90.0);
	EXPECT_EQ(camera.find(1)->fov_v_deg, 50.0);
	EXPECT_EQ(camera.find(2)->fov_h_deg, 63.0);
	EXPECT_EQ(camera.find(2)->fov_v_deg, 35.4);

	const auto &s = camera.scene;
	EXPECT_EQ(s.backdrop, "dir/hall#2.png"); // beside the description
	// Lines count from 1 over the whole text, section headers included: [view 1], fov, [view 2],
	// [scene], backdrop.
	EXPECT_EQ(s.backdrop_line, 5);
	EXPECT_EQ(s.backdrop_pan_min, -0.5);
	EXPECT_EQ(s.backdrop_tilt_max, 0.25);
	EXPECT_EQ(s.detection_rate_hz, 25.0);
	EXPECT_EQ(s.detection_latency_s, 0.2);
	EXPECT_EQ(s.detection_noise, 0.01);
	EXPECT_EQ(s.detection_miss, 0.1);
	// The largest 32-bit unsigned value, which a signed 32-bit type on the way would not hold.
	EXPECT_EQ(s.seed, 4294967295u);
	EXPECT_EQ(s.detection_false, 0.05);
	EXPECT_EQ(s.track_memory_s, 2.5);
	ASSERT_EQ(s.occluders.size(), 1u);
	EXPECT_EQ(s.occluders[0].name, "wall");
	EXPECT_EQ(s.occluders[0].pan_min, 0.1);
	EXPECT_EQ(s.occluders[0].tilt_max, 0.0);
	EXPECT_EQ(s.occluders[0].colour.red, 255);

	ASSERT_EQ(s.objects.size(), 3u);
	const auto &car = s.objects[0];
	EXPECT_EQ(car.name, "car-1");
	EXPECT_EQ(car.kind, "car");
	ASSERT_EQ(car.present.size(), 2u);
	// Commas separate the spans, so "0 4, 6.5 10" is 0 to 4 s and 6.5 to 10 s.
	EXPECT_EQ(car.present[1].from_s, 6.5);
	EXPECT_EQ(s.objects[2].kind, "object"); // the default class
	EXPECT_TRUE(s.objects[2].present.empty()); // always there
	EXPECT_EQ(car.width_deg, 8.0);
	EXPECT_EQ(car.height_deg, 3.0);
	// Two hex digits for each channel, in either case: 0a, 0B and 0c are 10, 11 and 12.
	EXPECT_EQ(car.colour.red, 10);
	EXPECT_EQ(car.colour.green, 11);
	EXPECT_EQ(car.colour.blue, 12);
	ASSERT_EQ(car.waypoints.size(), 3u);
	// A waypoint is time, pan, tilt, so "2 0.5 -0.1" puts the car at pan 0.5 at 2 s.
	EXPECT_EQ(car.waypoints[1].pan, 0.5);

	const auto &ball = s.objects[1];
	EXPECT_EQ(ball.colour.red, 250);
	EXPECT_TRUE(ball.round);
	EXPECT_DOUBLE_EQ(ball.pan.offset, -0.05);
	// The constant goes to offset and each sin or cos becomes a term, in written order. A minus
	// sign moves into the amplitude, so "- 2 cos(4)" is amplitude -2 with a period of 4 s.
	ASSERT_EQ(ball.pan.terms.size(), 2u);
	EXPECT_EQ(ball.pan.terms[0].amplitude, 0.1);
	EXPECT_EQ(ball.pan.terms[0].period_s, 10.0);
	EXPECT_EQ(ball.pan.terms[0].phase_deg, 90.0);
	EXPECT_EQ(ball.pan.terms[1].amplitude, -2.0);
	EXPECT_EQ(ball.pan.terms[1].phase_deg, 90.0); // cos is sin 90 degrees on

	// Defaults: a red 4-degree box standing at 0, 0; no backdrop picture.
	const auto &still = s.objects[2];
	EXPECT_EQ(still.width_deg, 4.0);
	EXPECT_EQ(still.colour.red, 224);
	EXPECT_FALSE(still.round);
	EXPECT_EQ(object_pose(still, 3.0).pan, 0.0);
	EXPECT_TRUE(parse_ok("[view 1]\n").scene.backdrop.empty());
	EXPECT_EQ(parse_ok("[view 1]\n").scene.detection_rate_hz, 10.0);
	EXPECT_EQ(parse_ok("[view 1]\n").scene.detection_latency_s, 0.0);
}

TEST(SceneDescription, BadLinesAreRefusedWithFileAndLine)
{
	// The expected texts leave out the file name, which the loop puts in front. A duplicate is
	// reported at its second appearance, but an occluder that lacks a span at its header, since no
	// single key line is wrong. A tilt path is judged by the furthest value it can reach: 0.3
	// sin(5) + 0.3 starts at 0.3 but is refused for its peak of 0.6.
	const struct {
		const char *text, *error;
	} cases[] = {
		{ "[view 1]\nfov = 0 30\n", ":2: bad fov '0 30'" },
		{ "[view 1]\nfov = 63\n", ":2: bad fov '63'" },
		{ "[view 1]\nfov = 361 30\n", ":2: bad fov '361 30'" },
		{ "[view 1]\n[scene]\n[scene]\n", ":3: duplicate section [scene]" },
		{ "[view 1]\n[scene x]\n", ":2: bad section header '[scene x]'" },
		{ "[view 1]\n[scene]\nbackdrop_pan = 0.5 0.2\n", ":3: bad backdrop_pan '0.5 0.2'" },
		{ "[view 1]\n[scene]\nbackdrop_tilt = -0.6 0\n", ":3: bad backdrop_tilt" },
		{ "[view 1]\n[scene]\ndetection_rate = 0\n", ":3: bad detection_rate '0'" },
		{ "[view 1]\n[scene]\ndetection_latency = -1\n", ":3: bad detection_latency" },
		{ "[view 1]\n[scene]\ndetection_miss = 1.5\n", ":3: bad detection_miss" },
		{ "[view 1]\n[scene]\ndetection_noise = nan\n", ":3: bad detection_noise" },
		{ "[view 1]\n[scene]\nseed = -1\n", ":3: bad seed '-1'" },
		{ "[view 1]\n[scene]\ncolour = red\n", ":3: unknown key 'colour' in [scene]" },
		{ "[view 1]\n[scene]\nseed = 1\nseed = 2\n",
		  ":4: duplicate key 'seed' (first set on line 3)" },
		{ "[view 1]\n[object]\n", ":2: bad section header '[object]'" },
		{ "[view 1]\n[object a b]\n", ":2: bad section header '[object a b]'" },
		{ "[view 1]\n[object a/b]\n", ":2: bad section header '[object a/b]'" },
		{ "[view 1]\n[object a]\n[object a]\n",
		  ":3: duplicate section [object a] (first on line 2)" },
		{ "[view 1]\n[object a]\nsize = 0 1\n", ":3: bad size '0 1'" },
		{ "[view 1]\n[object a]\ncolour = #12345\n", ":3: bad colour '#12345'" },
		{ "[view 1]\n[object a]\ncolour = mauve\n", ":3: bad colour 'mauve'" },
		{ "[view 1]\n[object a]\nshape = circle\n", ":3: bad shape 'circle': expected box or round" },
		{ "[view 1]\n[object a]\npan = 0.4 sin(0)\n", ":3: bad pan '0.4 sin(0)'" },
		{ "[view 1]\n[object a]\npan = 0.4 sin(20\n", ":3: bad pan" },
		{ "[view 1]\n[object a]\npan = 0.4 tan(20)\n", ":3: bad pan" },
		{ "[view 1]\n[object a]\npan = 0.4 0.2\n", ":3: bad pan" },
		{ "[view 1]\n[object a]\ntilt = 0.3 sin(5) + 0.3\n",
		  ":3: tilt '0.3 sin(5) + 0.3' reaches 0.6" },
		{ "[view 1]\n[object a]\nwaypoints = 1 0 0\n", ":3: bad waypoints" },
		{ "[view 1]\n[object a]\nclass = two words\n", ":3: bad class 'two words'" },
		{ "[view 1]\n[object a]\npresent = 5 2\n", ":3: bad present '5 2'" },
		{ "[view 1]\n[object a]\npresent = 0 5, 4 8\n", ":3: bad present" },
		{ "[view 1]\n[object a]\npresent = 0 5,\n", ":3: bad present" },
		{ "[view 1]\n[scene]\ndetection_false = 2\n", ":3: bad detection_false '2'" },
		{ "[view 1]\n[scene]\ntrack_memory = -1\n", ":3: bad track_memory" },
		{ "[view 1]\n[occluder]\n", ":2: bad section header '[occluder]'" },
		{ "[view 1]\n[occluder w]\npan = 0 0.1\n",
		  ":2: [occluder w] needs both pan and tilt spans" },
		{ "[view 1]\n[occluder w]\npan = 0.2 0.1\n", ":3: bad pan '0.2 0.1'" },
		{ "[view 1]\n[occluder w]\nsize = 1 1\n", ":3: unknown key 'size' in [occluder w]" },
		{ "[view 1]\n[occluder w]\npan = 0 0.1\ntilt = 0 0.1\n[occluder w]\n",
		  ":5: duplicate section [occluder w] (first on line 2)" },
		{ "[view 1]\n[object a]\nwaypoints = 0 0 0, 0 1 0\n", ":3: bad waypoints" },
		{ "[view 1]\n[object a]\nwaypoints = 0 0 0, 1 0 0.6\n", ":3: bad waypoints" },
		{ "[view 1]\n[object a]\nwaypoints = 0 0 0,\n", ":3: bad waypoints" },
		{ "[view 1]\n[object a]\npan = 0.1\nwaypoints = 0 0 0\n",
		  ":4: waypoints and pan/tilt cannot both be given in [object a]" },
		{ "[view 1]\n[object a]\nwaypoints = 0 0 0\ntilt = 0\n",
		  ":4: tilt and waypoints cannot both be given in [object a]" },
		{ "[view 1]\n[object a]\nspeed = 1\n", ":3: unknown key 'speed' in [object a]" },
		{ "[view 1]\n[object a]\ncolour =   # nothing\n", ":3: bad colour '# nothing'" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		// A new camera and error text for each case, so that nothing is left over from the one
		// before.
		CameraDescription camera;
		std::string error;
		EXPECT_FALSE(vantrel::description::parse(c.text, "t.conf", &camera, &error));
		// rfind at position 0 tests for a prefix, so a case may give just the start of a message,
		// such as ":3: bad pan".
		EXPECT_EQ(error.rfind(std::string("t.conf") + c.error, 0), 0u) << error;
	}
}

TEST(SceneModel, PathsOnTheClock)
{
	CameraDescription camera
		= parse_ok("[view 1]\n"
			   "[object ball]\npan = 0.4 sin(20)\ntilt = 0.1 sin(10) - 0.05\n"
			   "[object car]\nwaypoints = 0 0 0, 2 0.5 -0.1, 4 0 0\n");
	const auto &ball = camera.scene.objects[0];
	const auto &car = camera.scene.objects[1];
	const double pi = std::acos(-1.0);
	const struct {
		double t;
	} times[] = { { 0.0 }, { 1.25 }, { 5.0 }, { 13.7 } };
	// The number in brackets is the period in seconds; the tilt's 10 s is written here as 4 pi
	// over 20. At 5 s the pan is a quarter through its period, at 0.4, and the tilt half through,
	// back at -0.05.
	for (const auto &c : times) {
		ObjectPose p = object_pose(ball, c.t);
		EXPECT_NEAR(p.pan, 0.4 * std::sin(2 * pi * c.t / 20), 1e-12) << c.t;
		EXPECT_NEAR(p.tilt, 0.1 * std::sin(4 * pi * c.t / 20) - 0.05, 1e-12) << c.t;
	}

	// Linear between waypoints, starting again at the last one's time.
	const struct {
		double t, pan, tilt;
	} along[] = { { 0.0, 0.0, 0.0 },    { 1.0, 0.25, -0.05 }, { 2.0, 0.5, -0.1 },
		      { 3.0, 0.25, -0.05 }, { 4.0, 0.0, 0.0 },    { 5.0, 0.25, -0.05 },
		      { 41.0, 0.25, -0.05 } };
	// The path takes 4 s and repeats, so 41 s is ten rounds and 1 s. That is half way to the
	// waypoint at 2 s, which gives pan 0.25 and tilt -0.05.
	for (const auto &c : along) {
		ObjectPose p = object_pose(car, c.t);
		EXPECT_NEAR(p.pan, c.pan, 1e-12) << c.t;
		EXPECT_NEAR(p.tilt, c.tilt, 1e-12) << c.t;
	}
}

TEST(SceneModel, WindowsAndProjection)
{
	CameraDescription camera = parse_ok("[view 1]\nfov = 60 30\n");
	const auto &view = *camera.find(1);

	// The pose is pan, tilt, zoom: 0.5 and 0.1 of 180 are 90 and 18 degrees, and zoom 2 halves the
	// 60 by 30 field of view.
	Window w = window_of(view, { 0.5, 0.1, 2.0 });
	EXPECT_DOUBLE_EQ(w.centre_pan_deg, 90.0);
	EXPECT_DOUBLE_EQ(w.centre_tilt_deg, 18.0);
	EXPECT_DOUBLE_EQ(w.width_deg, 30.0);
	EXPECT_DOUBLE_EQ(w.height_deg, 15.0);

	// 15 degrees right of the centre is the right edge; 3 degrees across is 0.2.
	Box b = project(w, { 105.0 / 180, 18.0 / 180 }, 3.0, 1.5);
	EXPECT_NEAR(b.x, 1.0, 1e-12);
	EXPECT_NEAR(b.y, 0.0, 1e-12);
	EXPECT_NEAR(b.w, 0.2, 1e-12);
	// The height is scaled by the window's own height: 2 * 1.5 / 15 is 0.2.
	EXPECT_NEAR(b.h, 0.2, 1e-12);
	// The edge itself still counts as inside. At 106 degrees x is 2 * 16 / 30, about 1.07, which
	// is out.
	EXPECT_TRUE(in_window(b));
	EXPECT_FALSE(in_window(project(w, { 106.0 / 180, 0.1 }, 1, 1)));

	// Across +-180 degrees the short way round: a view at 175 sees an object at -175.
	Window back = window_of(view, { 175.0 / 180, 0.0, 1.0 });
	Box across = project(back, { -175.0 / 180, 0.0 }, 1, 1);
	// The short way is 10 degrees to the right. Half the window is 30 degrees, so x is a third;
	// the long way, 350 degrees, would be far outside.
	EXPECT_NEAR(across.x, 2.0 * 10 / 60, 1e-12);
}

// A scene of one object sitting in view area 1's window, for the detections.
CameraDescription detection_scene(double noise, double miss, uint32_t seed = 7)
{
	// A single waypoint keeps the object still, at pan 3.6 and tilt 1.8 degrees, so one set of
	// poses serves for every picture of a run.
	return parse_ok("[view 1]\nfov = 60 30\n[scene]\ndetection_noise = " + std::to_string(noise)
			+ "\ndetection_miss = " + std::to_string(miss) + "\nseed = "
			+ std::to_string(seed) + "\n[object a]\nwaypoints = 0 0.02 0.01\n");
}

TEST(SceneModel, DetectionsWithoutNoiseAreTheProjection)
{
	CameraDescription camera = detection_scene(0, 0);
	const auto &view = *camera.find(1);
	// All three values differ from a head at rest at 0, 0, 1, so leaving one out of the
	// calculation would move or resize the box.
	HeadPose head { 0.01, -0.01, 1.5 };
	std::vector<ObjectPose> poses = object_poses(camera.scene, 3.0);
	DetectionFrame f = detect(camera.scene, view, head, poses, 30, 3.0);
	EXPECT_EQ(f.index, 30);
	EXPECT_EQ(f.time_s, 3.0);
	ASSERT_EQ(f.detections.size(), 1u);
	// The two 4.0 are the default size, as the scene gives none. The comparisons below are exact:
	// without noise, detect has to give the very numbers that project gives.
	Box expected = project(window_of(view, head), poses[0], 4.0, 4.0);
	EXPECT_EQ(f.detections[0].name, "a");
	EXPECT_EQ(f.detections[0].box.x, expected.x);
	EXPECT_EQ(f.detections[0].box.y, expected.y);
	EXPECT_EQ(f.detections[0].box.w, expected.w);

	// Out of the window: nothing.
	EXPECT_TRUE(detect(camera.scene, view, { 0.5, 0, 1 }, poses, 31, 3.1).detections.empty());
}

TEST(SceneModel, MissesAndNoiseFollowTheSceneAndTheSeed)
{
	// Enough pictures for narrow bounds: at a miss rate of 0.5 the standard error is the root of
	// 0.25 / 20000, about 0.0035, so the margin of 0.015 is over four of them.
	const int pictures = 20000;
	for (double miss : { 0.1, 0.5 }) {
		CameraDescription camera = detection_scene(0.02, miss);
		const auto &view = *camera.find(1);
		std::vector<ObjectPose> poses = object_poses(camera.scene, 0);
		// The box without noise. Head and poses stay fixed in the loop, so the spread of x around
		// this one comes from the noise alone.
		Box exact = project(window_of(view, { 0, 0, 1 }), poses[0], 4, 4);
		int seen = 0;
		double sum = 0, squares = 0;
		for (int k = 0; k < pictures; k++) {
			DetectionFrame f
				= detect(camera.scene, view, { 0, 0, 1 }, poses, k, k * 0.1);
			// A missed picture has no box to read and must not count in the mean or the spread, so
			// both are divided by seen, not by pictures.
			if (f.detections.empty())
				continue;
			seen++;
			double dx = f.detections[0].box.x - exact.x;
			sum += dx;
			squares += dx * dx;
		}
		double rate = 1.0 - static_cast<double>(seen) / pictures;
		EXPECT_NEAR(rate, miss, 0.015) << "miss " << miss;
		// The root of the mean square less the squared mean, so an offset common to all boxes does
		// not count as noise; the mean is checked by itself below.
		double sd = std::sqrt(squares / seen - (sum / seen) * (sum / seen));
		// A standard deviation of 0.02 of the window is 0.04 in coordinates 2 wide.
		EXPECT_NEAR(sd, 0.04, 0.002) << "miss " << miss;
		EXPECT_NEAR(sum / seen, 0.0, 0.002);
	}

	// The same seed gives the same run, asked in any order; another seed another run.
	CameraDescription a = detection_scene(0.02, 0.3, 1), b = detection_scene(0.02, 0.3, 2);
	std::vector<ObjectPose> poses = object_poses(a.scene, 0);
	int differ = 0;
	// k runs backwards and each picture is asked for twice, so a random generator that carried its
	// state from call to call would give two different boxes.
	for (int k = 99; k >= 0; k--) {
		DetectionFrame fa = detect(a.scene, *a.find(1), { 0, 0, 1 }, poses, k, 0);
		DetectionFrame again = detect(a.scene, *a.find(1), { 0, 0, 1 }, poses, k, 0);
		DetectionFrame fb = detect(b.scene, *b.find(1), { 0, 0, 1 }, poses, k, 0);
		ASSERT_EQ(fa.detections.size(), again.detections.size());
		if (!fa.detections.empty()) {
			EXPECT_EQ(fa.detections[0].box.x, again.detections[0].box.x);
		}
		// Counts a picture when just one of the two runs missed it, or when both saw it at
		// different places. Equal sizes are settled first, so fb's box is read only when there is
		// one.
		differ += fa.detections.size() != fb.detections.size()
			|| (!fa.detections.empty()
			    && fa.detections[0].box.x != fb.detections[0].box.x);
	}
	// Both runs miss a picture with a chance of 0.3 * 0.3, so about 91 of 100 should differ; 50
	// leaves plenty of room.
	EXPECT_GT(differ, 50);
}

TEST(SceneModel, OccludersAndAbsenceHideObjects)
{
	CameraDescription camera = parse_ok("[view 1]\nfov = 60 30\n"
					    "[object a]\nclass = car\nwaypoints = 0 0.02 0.01\n"
					    "present = 0 5, 8 9\n"
					    "[object b]\nwaypoints = 0 -0.05 0\n"
					    "[occluder wall]\npan = -0.1 -0.04\ntilt = -0.1 0.1\n"
					    "[occluder edge]\npan = 0.9 1\ntilt = -0.1 0.1\n");
	const auto &view = *camera.find(1);
	// Poses taken once at 1 s serve for all the times below, because both objects stand still. The
	// time passed to detect then decides presence alone.
	std::vector<ObjectPose> poses = object_poses(camera.scene, 1.0);
	// b stands behind the wall; a is present at 1 s and 8.5 s, not at 6 s or 9 s.
	const struct {
		double time;
		size_t found;
	} cases[] = { { 1.0, 1 }, { 6.0, 0 }, { 8.5, 1 }, { 9.0, 0 } };
	// The end of a span is not part of it: with "8 9", 8.5 s is in and 9.0 s is out.
	for (const auto &c : cases) {
		DetectionFrame f = detect(camera.scene, view, { 0, 0, 1 }, poses, 1, c.time);
		ASSERT_EQ(f.detections.size(), c.found) << c.time;
		if (c.found) {
			EXPECT_EQ(f.detections[0].kind, "car");
			// object is the position in the scene's list of objects, so 0 is a.
			EXPECT_EQ(f.detections[0].object, 0);
		}
	}
	EXPECT_TRUE(occluded(camera.scene, { -0.05, 0.0 }));
	// Pan and tilt must both lie in the occluder's spans. This point misses the wall by its pan,
	// the next by its tilt.
	EXPECT_FALSE(occluded(camera.scene, { -0.03, 0.0 }));
	EXPECT_FALSE(occluded(camera.scene, { -0.05, 0.2 }));
	// Up to 180 degrees, not round past it.
	EXPECT_TRUE(occluded(camera.scene, { 0.95, 0.0 }));
	// -0.95 is only 18 degrees from 0.95 round the back, yet the edge occluder ends at 1 and does
	// not reach it.
	EXPECT_FALSE(occluded(camera.scene, { -0.95, 0.0 }));
	EXPECT_FALSE(occluded(camera.scene, { 0.85, 0.0 }));
}

TEST(SceneModel, FalseDetectionsComeAtTheirRateInTheWindow)
{
	// The object stands at 162 degrees, far outside a window that reaches 30 to each side, so
	// whatever is detected is false. It still matters, as the false detections carry its class.
	CameraDescription camera = parse_ok("[view 1]\nfov = 60 30\n[scene]\n"
					    "detection_false = 0.2\n[object a]\nclass = person\n"
					    "waypoints = 0 0.9 0\n");
	const auto &view = *camera.find(1);
	std::vector<ObjectPose> poses = object_poses(camera.scene, 0);
	const int pictures = 20000;
	int found = 0;
	for (int k = 0; k < pictures; k++) {
		DetectionFrame f = detect(camera.scene, view, { 0, 0, 1 }, poses, k, k * 0.1);
		for (const Detection &d : f.detections) {
			found++;
			// -1 takes the place of an object's index, which is never negative.
			EXPECT_EQ(d.object, -1);
			EXPECT_EQ(d.kind, "person");
			ASSERT_TRUE(in_window(d.box));
			// False boxes are 2 to 6 degrees wide, around the default size of 4. Over a 60-degree
			// window that is 0.067 to 0.2 in box coordinates; the 1e-12 allows for rounding.
			EXPECT_GE(d.box.w, 2.0 * 2 / 60 - 1e-12);
			EXPECT_LE(d.box.w, 2.0 * 6 / 60 + 1e-12);
		}
	}
	EXPECT_NEAR(static_cast<double>(found) / pictures, 0.2, 0.015);
}

// Track numbers: kept through short misses, new after a long one, after a
// crossing, and for each false detection.
TEST(SceneModel, TrackNumbersFollowTheirRule)
{
	// Builds a frame by hand from pairs of object index and x. The boxes share one height and are
	// 0.1 wide, so two of them overlap when their x values are less than 0.1 apart.
	auto seen = [](double time, std::vector<std::pair<int64_t, double>> objects) {
		DetectionFrame f;
		f.time_s = time;
		for (auto [object, x] : objects)
			f.detections.push_back({ "", { x, 0, 0.1, 0.1 }, "c", 0, object });
		return f;
	};
	// Remembers an unseen object for 1 s. Object 0, seen at 1.0 and next at 2.1, has lost number 1
	// and gets 4, since 3 went to the false detection and numbers are not used again.
	TrackNumbers numbers(1.0);
	// The last steps make the crossing: at 2.3 object 0 is left of object 1, 0.02 against 0.03,
	// and at 2.4 it is right of it, 0.3 against -0.3. Both then get new numbers, 6 and 7.
	const struct {
		double time;
		std::vector<std::pair<int64_t, double>> objects;
		std::vector<uint32_t> tracks;
	} steps[] = {
		{ 0.0, { { 0, -0.5 }, { 1, 0.5 } }, { 1, 2 } },
		{ 0.1, { { 0, -0.4 }, { -1, 0.0 } }, { 1, 3 } }, // 1 missed; a false one
		{ 1.0, { { 0, -0.3 }, { 1, 0.4 } }, { 1, 2 } },  // 0.9 s unseen: kept
		{ 2.1, { { 0, -0.2 } }, { 4 } },                 // 1.1 s unseen: a new one
		{ 2.2, { { 0, 0.0 }, { 1, 0.05 } }, { 4, 5 } },  // overlapping: kept while so
		{ 2.3, { { 0, 0.02 }, { 1, 0.03 } }, { 4, 5 } },
		{ 2.4, { { 0, 0.3 }, { 1, -0.3 } }, { 6, 7 } },  // apart after a crossing: new
		{ 2.5, { { 0, 0.4 }, { 1, -0.4 } }, { 6, 7 } },
	};
	// The steps share one TrackNumbers and must run in order of time, since each result rests on
	// the frames before it.
	for (const auto &step : steps) {
		DetectionFrame f = seen(step.time, step.objects);
		numbers.assign(&f);
		ASSERT_EQ(f.detections.size(), step.tracks.size());
		for (size_t i = 0; i < step.tracks.size(); i++)
			EXPECT_EQ(f.detections[i].track, step.tracks[i]) << "at " << step.time;
	}
}

TEST(SceneModel, PicturesComeOnTicksAndOutAfterTheLatency)
{
	// 10 pictures a second on ticks of 50 Hz with a jitter: the first tick at
	// or after each tenth of a second takes the picture.
	FrameSchedule schedule(10.0);
	DetectionDelay delay(0.25);
	std::vector<int64_t> taken;
	for (int tick = 0; tick <= 60; tick++) {
		// The jitter is 0, 4 or 8 ms, less than the 20 ms between ticks, so t never goes back. The
		// last tick falls on 1.2 s and takes picture 12.
		double t = tick * 0.02 + (tick % 3) * 0.004;
		int64_t k = schedule.due(t);
		// due gives a negative number on a tick that takes no picture. Picture 1 comes at tick 5,
		// at 0.108 s, as tick 4 is still at 0.084 s.
		if (k >= 0) {
			taken.push_back(k);
			DetectionFrame f;
			f.index = k;
			f.time_s = t;
			delay.push(f);
		}
		const DetectionFrame &out = delay.current(t);
		if (out.index >= 0) {
			EXPECT_GE(t - out.time_s, 0.25) << "picture " << out.index << " out early";
		}
		// Picture 0 is taken at time 0, so from 0.25 s on there has to be one out.
		if (t >= 0.25) {
			EXPECT_GE(out.index, 0) << "nothing out at " << t;
		}
		// Never more waits than the latency holds.
		EXPECT_LE(delay.waiting(), 4u);
	}
	// Each tenth of a second from 0 to 1.2 once: a late tick neither skips a picture nor takes one
	// twice.
	std::vector<int64_t> expected { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
	EXPECT_EQ(taken, expected);
	// Before the first picture is out: none (index -1).
	DetectionDelay fresh(0.5);
	DetectionFrame f;
	f.index = 0;
	fresh.push(f);
	EXPECT_EQ(fresh.current(0.4).index, -1);
	// A picture is out as soon as its age equals the latency, not only after it.
	EXPECT_EQ(fresh.current(0.5).index, 0);
}

TEST(SceneModel, StateAsOneJsonLine)
{
	SceneState state;
	state.time_s = 0.1;
	state.objects.push_back({ "ball", { 0.25, -1.0 / 3 } });
	state.views.push_back({ 2, { 0.5, 0.0, 1.5 } });
	// Compares the whole string, so the order of keys, the lack of spaces and the form of numbers
	// are all fixed. 0.0 is written as 0, and -1/3 with sixteen digits, enough to read the same
	// double back. read_truth accepts only lines with this start, {"time":.
	EXPECT_EQ(to_json(state),
		  "{\"time\":0.1,\"objects\":[{\"name\":\"ball\",\"pan\":0.25,\"tilt\":"
		  "-0.3333333333333333}],\"views\":[{\"view\":2,\"pan\":0.5,\"tilt\":0,\"zoom\":1."
		  "5}]}");
}

} // namespace
