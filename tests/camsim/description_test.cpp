// description_test.cpp - the camera description parser: good files, bad lines and their messages
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "camera_description.h"
#include "camera_standins.h"
#include "param.h"
#include "resolution.h"
#include "standins.h"

using vantrel::description::CameraDescription;
using vantrel::description::ViewDescription;

namespace {

CameraDescription parse_ok(const std::string &text)
{
	CameraDescription camera;
	std::string error;
	EXPECT_TRUE(vantrel::description::parse(text, "t.conf", &camera, &error)) << error;
	return camera;
}

TEST(Description, DefaultsForAnEmptyViewSection)
{
	CameraDescription camera = parse_ok("[view 1]\n");
	// An ASSERT, not an EXPECT: parse_ok does not stop the test when the parse fails, and views[0]
	// on an empty vector would be undefined behaviour.
	ASSERT_EQ(camera.views.size(), 1u);
	const ViewDescription &v = camera.views[0];
	EXPECT_EQ(v.view, 1);
	EXPECT_EQ(v.max_width, 1920);
	EXPECT_EQ(v.max_height, 1080);
	EXPECT_EQ(v.min_width, 320);
	EXPECT_EQ(v.min_height, 180);
	// The stream defaults to the whole image.
	EXPECT_EQ(v.stream_width, 1920);
	EXPECT_EQ(v.stream_height, 1080);
	EXPECT_EQ(v.max_speed_percent, 100);
	EXPECT_DOUBLE_EQ(v.pan_min, -1.0);
	EXPECT_DOUBLE_EQ(v.pan_max, 1.0);
	EXPECT_DOUBLE_EQ(v.tilt_min, -0.5);
	EXPECT_DOUBLE_EQ(v.tilt_max, 0.5);
	EXPECT_DOUBLE_EQ(v.pan_rate, 0.5);
	EXPECT_DOUBLE_EQ(v.tilt_rate, 0.5);
	EXPECT_DOUBLE_EQ(v.zoom_rate, 0.5);
	EXPECT_DOUBLE_EQ(v.pan, 0.0);
	EXPECT_DOUBLE_EQ(v.tilt, 0.0);
	EXPECT_DOUBLE_EQ(v.zoom_factor, 1.0);
	EXPECT_TRUE(camera.params.empty());
	// The name given to parse is only a label, kept as the source and used to start messages. No
	// file called t.conf has to exist.
	EXPECT_EQ(camera.source, "t.conf");
}

TEST(Description, EveryKeyAndComments)
{
	// The text mixes the accepted spellings: both comment signs, a blank line, blanks around and
	// inside a header, a tab before a key, no blanks around '=' and a comment after a value. The
	// sections run 3, then 0, so view numbers need not rise or start at 1.
	CameraDescription camera = parse_ok("# a camera\n"
					    "; another comment\n"
					    "\n"
					    "  [ view 3 ]  \n"
					    "max_resolution=2592x1944\n"
					    "min_resolution = 648x486   # limit 4\n"
					    "\tstream = 0x0\n"
					    "max_speed = 0\n"
					    "pan_range = -0.5 0.75\n"
					    "tilt_range = -1 1\n"
					    "pan_rate = 1.5\n"
					    "tilt_rate = 2e-1\n"
					    "zoom_rate = 0.125\n"
					    "position = 0.25 -0.5 4\n"
					    "[view 0]\n"
					    "[params]\n"
					    "Some.Name = a value # with a hash\n"
					    "Empty =\n"
					    "PTZ.Various.V3.MaxProportionalSpeed = 250\n");
	ASSERT_EQ(camera.views.size(), 2u);
	// find() goes by the view number, not the place in the vector: view 3 is the first section
	// here. It gives null for a number the file does not describe, as for view 1 below.
	const ViewDescription *v = camera.find(3);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(v->max_width, 2592);
	EXPECT_EQ(v->max_height, 1944);
	EXPECT_EQ(v->min_width, 648);
	EXPECT_EQ(v->min_height, 486);
	// A stream of 0x0 is kept as written. It is not replaced by the image size, which happens only
	// when the key is left out, and it is not refused, as a zero in max_resolution is.
	EXPECT_EQ(v->stream_width, 0);
	EXPECT_EQ(v->stream_height, 0);
	EXPECT_EQ(v->max_speed_percent, 0);
	EXPECT_DOUBLE_EQ(v->pan_min, -0.5);
	EXPECT_DOUBLE_EQ(v->pan_max, 0.75);
	EXPECT_DOUBLE_EQ(v->tilt_min, -1.0);
	EXPECT_DOUBLE_EQ(v->tilt_max, 1.0);
	EXPECT_DOUBLE_EQ(v->pan_rate, 1.5);
	EXPECT_DOUBLE_EQ(v->tilt_rate, 0.2);
	EXPECT_DOUBLE_EQ(v->zoom_rate, 0.125);
	EXPECT_DOUBLE_EQ(v->pan, 0.25);
	EXPECT_DOUBLE_EQ(v->tilt, -0.5);
	EXPECT_DOUBLE_EQ(v->zoom_factor, 4.0);
	ASSERT_NE(camera.find(0), nullptr);
	EXPECT_EQ(camera.find(1), nullptr);
	// The limit is the maximum width over the minimum width, 2592 / 648 = 4. The position line
	// asks for zoom factor 4, so this text also shows that a start exactly on the limit is
	// accepted.
	EXPECT_DOUBLE_EQ(vantrel::description::zoom_limit(*v), 4.0);
	// Parameter values are taken whole: '#' is part of them.
	EXPECT_EQ(camera.params.at("Some.Name"), "a value # with a hash");
	// An empty value is allowed under [params], while the same line in a view section is refused
	// with "missing value".
	EXPECT_EQ(camera.params.at("Empty"), "");
	EXPECT_EQ(camera.params.at("PTZ.Various.V3.MaxProportionalSpeed"), "250");
}

TEST(Description, NoMinimumWidthMeansNoZoom)
{
	// A minimum width of 0 leaves no ratio to compute, so the limit must come out as 1, which is
	// no zoom at all, rather than as a division by zero.
	CameraDescription camera = parse_ok("[view 1]\nmin_resolution = 0x0\n");
	EXPECT_DOUBLE_EQ(vantrel::description::zoom_limit(camera.views[0]), 1.0);
}

TEST(Description, ExampleFileLoads)
{
	CameraDescription camera;
	std::string error;
	// The path is a macro set by the build. The checks below pin views 1 and 2 of that example
	// file, so editing its sizes or speed means editing this test too.
	ASSERT_TRUE(vantrel::description::load(VANTREL_EXAMPLE_CAMERA, &camera, &error)) << error;
	const ViewDescription *v1 = camera.find(1);
	ASSERT_NE(v1, nullptr);
	EXPECT_EQ(v1->max_width, 1920);
	EXPECT_EQ(v1->min_width, 320);
	EXPECT_EQ(v1->stream_width, 640);
	EXPECT_EQ(v1->stream_height, 360);
	EXPECT_EQ(v1->max_speed_percent, 100);
	EXPECT_NE(camera.find(2), nullptr);
}

// One refused text and its message. Both are plain C strings, so a text ends at its first NUL;
// inputs that contain one need the separate test with std::string literals further down.
struct BadCase {
	const char *text;
	const char *error; // expected message, after "t.conf"
};

class BadDescription : public testing::TestWithParam<BadCase>
{ };

// Runs once for each entry of bad_cases. The whole message is compared, so any change of wording
// in the parser has to be made in the table as well.
TEST_P(BadDescription, IsRefusedWithFileAndLine)
{
	CameraDescription camera;
	// A marker to show that a refused parse leaves the caller's camera as it was: the source must
	// still be this text afterwards and no view may have been added, even where the fault comes
	// after a good section.
	camera.source = "untouched";
	std::string error;
	EXPECT_FALSE(vantrel::description::parse(GetParam().text, "t.conf", &camera, &error));
	EXPECT_EQ(error, std::string("t.conf") + GetParam().error);
	EXPECT_EQ(camera.source, "untouched");
	EXPECT_TRUE(camera.views.empty());
}

const BadCase bad_cases[] = {
	{ "", ": no view area: the file needs at least one [view N] section" },
	{ "# only a comment\n[params]\na = b\n",
	  ": no view area: the file needs at least one [view N] section" },
	{ "max_speed = 50\n", ":1: 'max_speed' outside a section: start with [view N]" },
	{ "[view 1]\nfoo = 1\n", ":2: unknown key 'foo' in [view 1]" },
	{ "[view 1]\nmax_speed\n", ":2: expected 'key = value' or a [section], got 'max_speed'" },
	{ "[view 1]\n= 3\n", ":2: missing key before '='" },
	{ "[view 1]\nmax_speed =\n", ":2: missing value for 'max_speed'" },
	{ "[view 1]\nmax_speed = # none\n", ":2: missing value for 'max_speed'" },
	{ "[view 1]\n\nmax_speed = 5\nmax_speed = 6\n",
	  ":4: duplicate key 'max_speed' (first set on line 3)" },
	{ "[view 1]\n[view 2]\n[view 1]\n", ":3: duplicate section [view 1] (first on line 1)" },
	{ "[params]\n[view 1]\n[params]\n", ":3: duplicate section [params]" },
	{ "[camera]\n",
	  ":1: unknown section '[camera]': expected [view N], [params], [scene], [object NAME] or [occluder NAME]" },
	{ "[view 1\n", ":1: bad section header '[view 1': expected [view N] or [params]" },
	{ "[view]\n", ":1: bad section header '[view]': expected [view N]" },
	{ "[view 1 2]\n", ":1: bad section header '[view 1 2]': expected [view N]" },
	{ "[view -1]\n",
	  ":1: bad view area number '-1': expected an integer from 0 to 2147483647" },
	{ "[view one]\n",
	  ":1: bad view area number 'one': expected an integer from 0 to 2147483647" },
	{ "[view 2147483648]\n",
	  ":1: bad view area number '2147483648': expected an integer from 0 to 2147483647" },
	{ "[view 1]\nmax_resolution = 1920\n",
	  ":2: bad max_resolution '1920': expected WIDTHxHEIGHT, each from 0 to 65535" },
	{ "[view 1]\nmax_resolution = 1920x\n",
	  ":2: bad max_resolution '1920x': expected WIDTHxHEIGHT, each from 0 to 65535" },
	{ "[view 1]\nmax_resolution = 1920x-1080\n",
	  ":2: bad max_resolution '1920x-1080': expected WIDTHxHEIGHT, each from 0 to 65535" },
	{ "[view 1]\nmax_resolution = 70000x1080\n",
	  ":2: bad max_resolution '70000x1080': expected WIDTHxHEIGHT, each from 0 to 65535" },
	{ "[view 1]\nmax_resolution = 0x1080\n",
	  ":2: bad max_resolution '0x1080': width and height must be greater than 0" },
	{ "[view 1]\nstream = 640 x 360\n", ":2: stream takes one value, got '640 x 360'" },
	{ "[view 1]\nstream = 640x360.5\n",
	  ":2: bad stream '640x360.5': expected WIDTHxHEIGHT, each from 0 to 65535" },
	{ "[view 1]\nmax_resolution = 640x360\n\nmin_resolution = 800x100\n",
	  ":4: min_resolution 800x100 is larger than max_resolution 640x360" },
	{ "[view 1]\nmax_resolution = 160x90\n",
	  ":1: min_resolution 320x180 is larger than max_resolution 160x90" },
	{ "[view 1]\nmax_speed = 50%\n",
	  ":2: bad max_speed '50%': expected an integer percentage from 0 to 100" },
	{ "[view 1]\nmax_speed = 101\n",
	  ":2: bad max_speed '101': expected an integer percentage from 0 to 100" },
	{ "[view 1]\nmax_speed = 1 2\n", ":2: max_speed takes one value, got '1 2'" },
	{ "[view 1]\npan_range = -1\n", ":2: bad pan_range '-1': expected two numbers, 'min max'" },
	{ "[view 1]\npan_range = -1 1 2\n",
	  ":2: bad pan_range '-1 1 2': expected two numbers, 'min max'" },
	{ "[view 1]\npan_range = 0.5 -0.5\n",
	  ":2: bad pan_range '0.5 -0.5': expected -1 <= min <= max <= 1" },
	{ "[view 1]\ntilt_range = -1.5 0\n",
	  ":2: bad tilt_range '-1.5 0': expected -1 <= min <= max <= 1" },
	{ "[view 1]\ntilt_range = nan 0\n",
	  ":2: bad tilt_range 'nan 0': expected two numbers, 'min max'" },
	{ "[view 1]\npan_rate = 0\n", ":2: bad pan_rate '0': expected a number greater than 0" },
	{ "[view 1]\ntilt_rate = fast\n",
	  ":2: bad tilt_rate 'fast': expected a number greater than 0" },
	{ "[view 1]\nzoom_rate = inf\n",
	  ":2: bad zoom_rate 'inf': expected a number greater than 0" },
	{ "[view 1]\nzoom_rate = 1e999\n",
	  ":2: bad zoom_rate '1e999': expected a number greater than 0" },
	{ "[view 1]\nposition = 0 0\n",
	  ":2: bad position '0 0': expected three numbers, 'pan tilt zoom_factor'" },
	{ "[view 1]\npan_range = -0.5 0.5\nposition = 0.6 0 1\n",
	  ":3: position pan 0.6 is outside pan_range -0.5 0.5" },
	{ "[view 1]\nposition = 0 -0.75 1\n",
	  ":2: position tilt -0.75 is outside tilt_range -0.5 0.5" },
	{ "[view 1]\nposition = 0 0 6.5\n",
	  ":2: position zoom factor 6.5 is outside 1 to 6 (max_resolution width / min_resolution "
	  "width)" },
	{ "[view 1]\nposition = 0 0 0.5\n",
	  ":2: position zoom factor 0.5 is outside 1 to 6 (max_resolution width / min_resolution "
	  "width)" },
	{ "[view 1]\n[params]\nA = 1\nA = 2\n",
	  ":4: duplicate parameter 'A' (first set on line 3)" },
	{ "[view 1]\n[params]\nA B = 1\n",
	  ":3: bad parameter name 'A B': it may not contain blanks" },
	// Head dynamics and coordinator faults.
	{ "[view 1]\npan_accel = 0\n", ":2: bad pan_accel '0': expected a number greater than 0" },
	{ "[view 1]\ntilt_decel = -2\n",
	  ":2: bad tilt_decel '-2': expected a number greater than 0" },
	{ "[view 1]\nzoom_accel = quick\n",
	  ":2: bad zoom_accel 'quick': expected a number greater than 0" },
	{ "[view 1]\nzoom_decel = inf\n",
	  ":2: bad zoom_decel 'inf': expected a number greater than 0" },
	{ "[view 1]\npan_accel = 1 2\n", ":2: pan_accel takes one value, got '1 2'" },
	{ "[view 1]\npan_min_speed = 101\n",
	  ":2: bad pan_min_speed '101': expected a percentage from 0 to 100" },
	{ "[view 1]\nzoom_min_speed = -1\n",
	  ":2: bad zoom_min_speed '-1': expected a percentage from 0 to 100" },
	{ "[view 1]\npan_backlash = 11\n",
	  ":2: bad pan_backlash '11': expected degrees from 0 to 10" },
	{ "[view 1]\ntilt_backlash = -0.1\n",
	  ":2: bad tilt_backlash '-0.1': expected degrees from 0 to 10" },
	{ "[view 1]\nzoom_backlash = 1\n", ":2: unknown key 'zoom_backlash' in [view 1]" },
	{ "[view 1]\npan_jerk = 1\n", ":2: unknown key 'pan_jerk' in [view 1]" },
	{ "[view 1]\ncommand_latency = 10.5\n",
	  ":2: bad command_latency '10.5': expected seconds from 0 to 10" },
	{ "[view 1]\nreport_delay = -0.1\n",
	  ":2: bad report_delay '-0.1': expected seconds from 0 to 10" },
	{ "[view 1]\nreport_delay = 0.1s\n",
	  ":2: bad report_delay '0.1s': expected seconds from 0 to 10" },
	{ "[view 1]\nrate_follows_zoom = yes\n",
	  ":2: bad rate_follows_zoom 'yes': expected on or off" },
	{ "[view 1]\nmove_reply_delay = 601\n",
	  ":2: bad move_reply_delay '601': expected seconds from 0 to 600" },
	{ "[view 1]\nsize_reply_delay = nan\n",
	  ":2: bad size_reply_delay 'nan': expected seconds from 0 to 600" },
	{ "[view 1]\ndrop_moves = 1.5\n",
	  ":2: bad drop_moves '1.5': expected a share from 0 to 1" },
	{ "[view 1]\nfault_seed = -1\n",
	  ":2: bad fault_seed '-1': expected an integer from 0 to 4294967295" },
	{ "[view 1]\nfault_seed = 4294967296\n",
	  ":2: bad fault_seed '4294967296': expected an integer from 0 to 4294967295" },
	{ "[view 1]\nfault_seed = 0x10\n",
	  ":2: bad fault_seed '0x10': expected an integer from 0 to 4294967295" },
	{ "[view 1]\nstuck = 5\n",
	  ":2: bad stuck '5': expected two numbers, 'from seconds', from 0 or more and seconds "
	  "greater than 0" },
	{ "[view 1]\nstuck = -1 5\n",
	  ":2: bad stuck '-1 5': expected two numbers, 'from seconds', from 0 or more and seconds "
	  "greater than 0" },
	{ "[view 1]\nstuck = 1 0\n",
	  ":2: bad stuck '1 0': expected two numbers, 'from seconds', from 0 or more and seconds "
	  "greater than 0" },
	{ "[view 1]\npan_speed_curve = 50:0.5 40:0.6\n",
	  ":2: bad pan_speed_curve '50:0.5 40:0.6': expected points PERCENT:FRACTION, percents "
	  "rising to at most 100, fractions from 0 to 1 not falling, 1 at 100" },
	{ "[view 1]\npan_speed_curve = 50:0.5 60:0.4\n",
	  ":2: bad pan_speed_curve '50:0.5 60:0.4': expected points PERCENT:FRACTION, percents "
	  "rising to at most 100, fractions from 0 to 1 not falling, 1 at 100" },
	{ "[view 1]\ntilt_speed_curve = 50:1.5\n",
	  ":2: bad tilt_speed_curve '50:1.5': expected points PERCENT:FRACTION, percents rising "
	  "to at most 100, fractions from 0 to 1 not falling, 1 at 100" },
	{ "[view 1]\nzoom_speed_curve = 0:0 50:0.2\n",
	  ":2: bad zoom_speed_curve '0:0 50:0.2': expected points PERCENT:FRACTION, percents "
	  "rising to at most 100, fractions from 0 to 1 not falling, 1 at 100" },
	{ "[view 1]\nzoom_speed_curve = 50:0.2 100:0.9\n",
	  ":2: bad zoom_speed_curve '50:0.2 100:0.9': expected points PERCENT:FRACTION, percents "
	  "rising to at most 100, fractions from 0 to 1 not falling, 1 at 100" },
	{ "[view 1]\npan_speed_curve = 50-0.2\n",
	  ":2: bad pan_speed_curve '50-0.2': expected points PERCENT:FRACTION, percents rising to "
	  "at most 100, fractions from 0 to 1 not falling, 1 at 100" },
	{ "[view 1]\npan_accel = 1\npan_accel = 2\n",
	  ":3: duplicate key 'pan_accel' (first set on line 2)" },
	{ "[view 1]\nprofile = /nonexistent/profile.conf\n",
	  ":2: profile '/nonexistent/profile.conf': cannot open /nonexistent/profile.conf: No "
	  "such file or directory" },
	{ "[view 1]\nprofile = /\n", ":2: profile '/': cannot read /: Is a directory" },
	{ "[view 1]\nprofile = /dev/zero\n",
	  ":2: profile '/dev/zero': cannot read /dev/zero: not a regular file (a character "
	  "device)" },
};

// Named by their place in the table: the default name would print the bytes of the record.
INSTANTIATE_TEST_SUITE_P(Lines, BadDescription, testing::ValuesIn(bad_cases),
			 [](const testing::TestParamInfo<BadCase> &param) {
				 // Gives names such as case12, built only from characters that GoogleTest accepts
				 // in a test name. A case inserted in the middle renames all those after it, which
				 // matters to anyone filtering by name.
				 return "case" + std::to_string(param.index);
			 });

// Reads one parameter through the C interface and returns it as a string. A null result also
// becomes an empty string, so the caller needs the error value to tell a missing parameter from an
// empty one.
std::string read_param(const std::string &name, int32_t *error)
{
	cli_options_t options;
	cli_resetOptions(&options);
	// The text belongs to the caller, so it is copied into a std::string and then freed. Freeing a
	// null pointer does nothing, which covers the case without a result.
	char *text = cli_getCustomParam(name.c_str(), &options, error);
	std::string value = text ? text : "";
	free(text);
	return value;
}

TEST(Description, AppliesToTheStandIns)
{
	vantrel::standin::reset();
	CameraDescription camera = parse_ok("[view 1]\n"
					    "max_resolution = 1920x1080\n"
					    "min_resolution = 320x180\n"
					    "max_speed = 80\n"
					    "[view 2]\n"
					    "max_resolution = 1280x720\n"
					    "min_resolution = 0x0\n"
					    "max_speed = 40\n"
					    "[params]\n"
					    "PTZ.Various.V2.MaxProportionalSpeed = 77abc\n"
					    "Other = x\n");
	vantrel::standin::apply_description(camera);

	// Starting at -1, a value no description can hold, shows that the call really wrote both
	// numbers.
	int32_t width = -1, height = -1;
	get_max_resolution(&width, &height, 1);
	EXPECT_EQ(width, 1920);
	EXPECT_EQ(height, 1080);
	get_max_resolution(&width, &height, 2);
	EXPECT_EQ(width, 1280);
	EXPECT_EQ(height, 720);

	// All four fields start at -1 for the same reason. The zeros expected in aspect and reserved
	// must therefore have been written by the call and cannot be left over from the initialiser.
	resolution_aspect_t aspect = { -1, -1, -1, -1 };
	get_minimum_resolution_aspect(&aspect, 1);
	EXPECT_EQ(aspect.aspect, 0);
	EXPECT_EQ(aspect.min_width, 320);
	EXPECT_EQ(aspect.min_height, 180);
	EXPECT_EQ(aspect.reserved, 0);
	get_minimum_resolution_aspect(&aspect, 2);
	EXPECT_EQ(aspect.min_width, 0);

	int32_t error = -1;
	// No line under [params] sets this name: the text "80" is derived from max_speed = 80 in [view
	// 1]. For view 2 the same step would give "40", but the explicit parameter wins, and it is
	// passed on as text although "77abc" is not a number.
	EXPECT_EQ(read_param("PTZ.Various.V1.MaxProportionalSpeed", &error), "80");
	EXPECT_EQ(error, 0);
	// [params] overrides what a view area's max_speed set.
	EXPECT_EQ(read_param("PTZ.Various.V2.MaxProportionalSpeed", &error), "77abc");
	EXPECT_EQ(error, 0);
	EXPECT_EQ(read_param("Other", &error), "x");
	EXPECT_EQ(error, 0);
	// Leaves nothing of this camera behind for tests that run later in the same process.
	vantrel::standin::reset();
}

// A NUL would end a value or a header early wherever the text is taken
// apart: a file holding one is refused wherever it is, read or parsed.
TEST(Description, NulByteIsRefusedNamingItsLine)
{
	using namespace std::string_literals;
	const struct {
		std::string text;
		const char *error;
	} cases[] = {
		{ "[view 1]\nmax_speed = 50\0garbage\n"s, "t.conf:2: a NUL byte in the line" },
		{ "[view 1\0]\n"s, "t.conf:1: a NUL byte in the line" },
		{ "[view 1]\n# a comment\0\n"s, "t.conf:2: a NUL byte in the line" },
		{ "[view 1]\n[params]\nName = a\0b\n"s, "t.conf:3: a NUL byte in the line" },
		{ "[view 1]\n\0"s, "t.conf:2: a NUL byte in the line" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.error);
		CameraDescription camera;
		std::string error;
		EXPECT_FALSE(vantrel::description::parse(c.text, "t.conf", &camera, &error));
		EXPECT_EQ(error, c.error);
	}

	// A writable array, because mkstemp replaces the XXXXXX in place with the name it chose.
	char path[] = "/tmp/vantrel-nul-XXXXXX";
	const int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	// Only the newly created name is needed; the content is written through a stream below.
	close(fd);
	// The stream is a temporary destroyed at the end of this statement, so the text is flushed and
	// the file closed before load() opens it.
	std::ofstream(path, std::ios::binary) << cases[0].text;
	CameraDescription camera;
	std::string error;
	EXPECT_FALSE(vantrel::description::load(path, &camera, &error));
	EXPECT_EQ(error, std::string(path) + ":2: a NUL byte in the line");
	unlink(path);
}

// The time to parse N view areas grows with N, not with its square: four
// times the sections take about four times as long (sixteen if quadratic),
// measured side by side.
// Sections of each kind with a duplicate check: [view N] and [object NAME].
TEST(Description, ParseTimeGrowsLinearlyWithTheSections)
{
	// Each kind supplies the text of section i and a way to count the parsed sections. Lambdas
	// without captures convert to these plain function pointers. A description needs at least one
	// view, so the object kind emits [view 1] for i = 0 and adds 1 to its count: 20000 sections
	// are 1 view and 19999 objects.
	const struct {
		const char *kind;
		std::string (*section)(int i);
		size_t (*count)(const CameraDescription &camera);
	} kinds[] = {
		{ "view", [](int i) { return "[view " + std::to_string(i) + "]\n"; },
		  [](const CameraDescription &c) { return c.views.size(); } },
		{ "object",
		  [](int i) {
			  return i ? "[object o" + std::to_string(i) + "]\nsize = 1 1\n"
				   : std::string("[view 1]\n");
		  },
		  [](const CameraDescription &c) { return c.scene.objects.size() + 1; } },
	};
	for (const auto &kind : kinds) {
		SCOPED_TRACE(kind.kind);
		auto text_of = [&kind](int sections) {
			std::string text;
			for (int i = 0; i < sections; ++i)
				text += kind.section(i);
			return text;
		};
		// Takes the shortest of three runs, since other load on the machine can only make a run
		// slower. Building the text and the empty camera stays outside the measured span.
		auto best_time = [&kind](const std::string &text, size_t sections) {
			double best = 1e9;
			for (int round = 0; round < 3; ++round) {
				CameraDescription camera;
				std::string error;
				const auto start = std::chrono::steady_clock::now();
				EXPECT_TRUE(vantrel::description::parse(text, "t.conf", &camera,
									&error))
					<< error;
				const std::chrono::duration<double> took
					= std::chrono::steady_clock::now() - start;
				// Without this check, a parser that stopped early or dropped sections would pass
				// as a fast one.
				EXPECT_EQ(kind.count(camera), sections);
				best = std::min(best, took.count());
			}
			return best;
		};
		const int sections = 20000;
		const double small = best_time(text_of(sections), sections);
		const double large = best_time(text_of(4 * sections), 4 * sections);
		// With 20000 and 80000 sections the expected ratio is 4 for linear time and 16 for
		// quadratic. The limit of 8 leaves a factor of two on either side for noise in the
		// timings.
		EXPECT_LT(large, 8 * small) << sections << " sections: " << small << " s, "
					    << 4 * sections << ": " << large << " s";
	}
}

TEST(Description, MissingOrUnreadableFileNamesIt)
{
	CameraDescription camera;
	std::string error;
	// No line has been read yet, so the message holds just the path, the step that failed and the
	// system's error text. The directory below is reported at the reading step instead of the
	// opening step.
	EXPECT_FALSE(vantrel::description::load("/nonexistent/camera.conf", &camera, &error));
	EXPECT_EQ(error, "/nonexistent/camera.conf: cannot open: No such file or directory");
	EXPECT_FALSE(vantrel::description::load("/", &camera, &error));
	EXPECT_EQ(error, "/: cannot read: Is a directory");
}

TEST(Description, HeadDynamicsAndFaults)
{
	// Without the keys: an ideal head and a coordinator without faults.
	const ViewDescription plain = parse_ok("[view 1]\n").views.at(0);
	for (const auto *axis :
	     { &plain.dynamics.pan, &plain.dynamics.tilt, &plain.dynamics.zoom }) {
		// Infinity stands for a head that changes speed without a ramp. A file cannot ask for it,
		// as 'inf' is refused as a value; leaving the key out is the way to get it.
		EXPECT_TRUE(std::isinf(axis->accel));
		EXPECT_TRUE(std::isinf(axis->decel));
		EXPECT_EQ(axis->min_speed, 0.0);
		EXPECT_TRUE(axis->curve.empty());
		EXPECT_EQ(axis->backlash_deg, 0.0);
	}
	EXPECT_EQ(plain.dynamics.command_latency, 0.0);
	EXPECT_EQ(plain.dynamics.report_delay, 0.0);
	EXPECT_FALSE(plain.dynamics.rate_follows_zoom);
	EXPECT_EQ(plain.faults.move_reply_delay, 0.0);
	EXPECT_EQ(plain.faults.size_reply_delay, 0.0);
	EXPECT_EQ(plain.faults.drop_moves, 0.0);
	// A negative start means that the head is never stuck. It cannot clash with a written value,
	// because the stuck key accepts only a start of 0 or more, and 0 itself is a real start, as
	// the second half of this test shows.
	EXPECT_LT(plain.faults.stuck_from, 0.0);

	// Several values sit on the edge of their range and must still be accepted: 100 for a minimum
	// speed, 10 degrees of backlash, 600 seconds of reply delay, 0 for the report delay and
	// 4294967295 for the seed. The table of bad cases holds values just outside such ranges.
	const ViewDescription v = parse_ok("[view 1]\n"
					   "pan_accel = 2.5\n"
					   "pan_decel = 3\n"
					   "tilt_accel = 1e1\n"
					   "zoom_decel = 0.25   # slow to stop\n"
					   "pan_min_speed = 2.5\n"
					   "zoom_min_speed = 100\n"
					   "tilt_speed_curve = 25:0.1  50:0.3 100:1\n"
					   "zoom_speed_curve = 40:0.4\n"
					   "pan_backlash = 0.3\n"
					   "tilt_backlash = 10\n"
					   "command_latency = 0.12\n"
					   "report_delay = 0\n"
					   "rate_follows_zoom = on\n"
					   "move_reply_delay = 1.5\n"
					   "size_reply_delay = 600\n"
					   "drop_moves = 0.25\n"
					   "fault_seed = 4294967295\n"
					   "stuck = 0 2.5\n")
					  .views.at(0);
	const auto &d = v.dynamics;
	// These comparisons are exact on purpose: the parsed decimal text has to give the same double
	// as the literal in the source, for example 0.3 or 0.12.
	EXPECT_EQ(d.pan.accel, 2.5);
	EXPECT_EQ(d.pan.decel, 3.0);
	EXPECT_EQ(d.tilt.accel, 10.0);
	// Only tilt_accel was given, so the deceleration keeps its default. The two keys of an axis do
	// not fill in for each other.
	EXPECT_TRUE(std::isinf(d.tilt.decel));
	EXPECT_EQ(d.zoom.decel, 0.25);
	EXPECT_EQ(d.pan.min_speed, 2.5);
	EXPECT_EQ(d.zoom.min_speed, 100.0);
	ASSERT_EQ(d.tilt.curve.size(), 3u);
	// Index 1 is the point 50:0.3. The two blanks before it in the text must not produce an empty
	// point, hence the size of exactly 3 above.
	EXPECT_EQ(d.tilt.curve[1].percent, 50.0);
	EXPECT_EQ(d.tilt.curve[1].fraction, 0.3);
	// A curve that stops short of 100 is stored as written, with no closing point added. If a
	// point at 100 is given, its fraction has to be 1: 100:0.9 is among the refused cases.
	ASSERT_EQ(d.zoom.curve.size(), 1u);
	EXPECT_EQ(d.pan.backlash_deg, 0.3);
	EXPECT_EQ(d.tilt.backlash_deg, 10.0);
	EXPECT_EQ(d.command_latency, 0.12);
	EXPECT_TRUE(d.rate_follows_zoom);
	EXPECT_EQ(v.faults.move_reply_delay, 1.5);
	EXPECT_EQ(v.faults.size_reply_delay, 600.0);
	EXPECT_EQ(v.faults.drop_moves, 0.25);
	EXPECT_EQ(v.faults.fault_seed, 4294967295u);
	EXPECT_EQ(v.faults.stuck_from, 0.0);
	EXPECT_EQ(v.faults.stuck_for, 2.5);
}

// A directory of files for one test, removed with it.
class FilesTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// mkdtemp fills in the XXXXXX inside this array, so dir_ can be set only after the call.
		// If the call fails, the ASSERT ends SetUp and GoogleTest skips the test body.
		char pattern[] = "/tmp/vantrel-description-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		dir_ = pattern;
	}
	void TearDown() override
	{
		// rmdir removes only an empty directory, so every file a test creates there has to be
		// listed in files_. One that is missing from the list would keep the directory in /tmp.
		for (const std::string &f : files_)
			std::remove(f.c_str());
		rmdir(dir_.c_str());
	}
	// Creates or overwrites a file in the test's directory and returns its full path. Writing the
	// same name again truncates the old content, which lets a loop reuse one name; the path is
	// then listed twice, and the second removal simply fails.
	std::string write(const std::string &name, const std::string &text)
	{
		std::string path = dir_ + "/" + name;
		std::ofstream(path) << text;
		files_.push_back(path);
		return path;
	}

	std::string dir_;
	std::vector<std::string> files_;
};

// Only a regular file is read, never more of it than a description or a
// profile may hold; the open of a FIFO does not wait for a writer.
TEST_F(FilesTest, OnlyRegularFilesOfABoundedSizeAreRead)
{
	const std::string fifo = dir_ + "/fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	// The FIFO was not made by write(), so it is listed by hand for TearDown to remove.
	files_.push_back(fifo);
	// This is 1048577 bytes, one more than 1 MiB. Being all '#', the content would be a single
	// comment line, so its size is the only reason to refuse it.
	write("big.conf", std::string((1u << 20) + 1, '#'));
	const std::string with_fifo = write("a.conf", "[view 1]\nprofile = fifo\n");
	const std::string with_big = write("b.conf", "[view 1]\nprofile = big.conf\n");
	const struct {
		std::string path, error;
	} cases[] = {
		{ fifo, fifo + ": cannot read: not a regular file (a FIFO)" },
		{ "/dev/zero", "/dev/zero: cannot read: not a regular file (a character device)" },
		{ with_fifo,
		  with_fifo + ":2: profile 'fifo': cannot read " + fifo
			  + ": not a regular file (a FIFO)" },
		{ with_big,
		  with_big + ":2: profile 'big.conf': cannot read " + dir_
			  + "/big.conf: larger than 1 MiB, the most it may hold" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		CameraDescription camera;
		std::string error;
		EXPECT_FALSE(vantrel::description::load(c.path, &camera, &error));
		EXPECT_EQ(error, c.error);
	}
}

using Profile = FilesTest;

// The profile is named without a directory and found beside camera.conf, whatever the working
// directory is. Its keys join those of the section, set before or after the profile line:
// tilt_rate comes before it and max_speed after. A profile has no section header but may hold
// comments and blank lines.
TEST_F(Profile, FillsInTheSectionFromItsOwnDirectory)
{
	write("measured.conf",
	      "# measured on view area 3\n"
	      "pan_rate = 0.41\n"
	      "pan_accel = 1.5   # from the step responses\n"
	      "\n"
	      "command_latency = 0.08\n"
	      "rate_follows_zoom = on\n");
	const std::string camera_path = write("camera.conf",
					      "[view 1]\n"
					      "tilt_rate = 0.2\n"
					      "profile = measured.conf\n"
					      "max_speed = 50\n");
	CameraDescription camera;
	std::string error;
	ASSERT_TRUE(vantrel::description::load(camera_path, &camera, &error)) << error;
	const ViewDescription &v = camera.views.at(0);
	EXPECT_EQ(v.pan_rate, 0.41);
	EXPECT_EQ(v.tilt_rate, 0.2);
	EXPECT_EQ(v.dynamics.pan.accel, 1.5);
	EXPECT_EQ(v.dynamics.command_latency, 0.08);
	EXPECT_TRUE(v.dynamics.rate_follows_zoom);
	EXPECT_EQ(v.max_speed_percent, 50);
}

// The two ends of each range differ in size as well as in sign, so swapped or mirrored limits
// would show. The fov line gives the horizontal angle first, then the vertical one.
TEST_F(Profile, CarriesTheMeasuredLimitsAndFieldOfView)
{
	write("measured.conf",
	      "pan_rate = 0.5\n"
	      "pan_range = -0.99 0.98\n"
	      "tilt_range = -0.5 0.25\n"
	      "fov = 62.5 35.1\n");
	const std::string camera_path = write("camera.conf", "[view 1]\nprofile = measured.conf\n");
	CameraDescription camera;
	std::string error;
	ASSERT_TRUE(vantrel::description::load(camera_path, &camera, &error)) << error;
	const ViewDescription &v = camera.views.at(0);
	EXPECT_EQ(v.pan_min, -0.99);
	EXPECT_EQ(v.pan_max, 0.98);
	EXPECT_EQ(v.tilt_min, -0.5);
	EXPECT_EQ(v.tilt_max, 0.25);
	EXPECT_EQ(v.fov_h_deg, 62.5);
	EXPECT_EQ(v.fov_v_deg, 35.1);
}

TEST_F(Profile, FaultsNameTheFileAndLineWhereTheyAre)
{
	// Kept as an array so that sizeof knows the full length. It is 18 bytes with the terminator,
	// and the table takes 17, which keeps the NUL inside the comment and the newline after it.
	const char nul_line[] = "pan_rate = 1 # \0\n";
	const struct {
		std::string profile;
		const char *section; // after "[view 1]\n"; the profile line is on line 2 or 3
		const char *error;   // after the directory and "/"
	} cases[] = {
		{ "pan_accel = 1\npan_decel = -1\n", "profile = p.conf\n",
		  "p.conf:2: bad pan_decel '-1': expected a number greater than 0" },
		{ "# measured\nmax_speed = 50\n", "profile = p.conf\n",
		  "p.conf:2: 'max_speed' does not belong in a profile: it holds the rates, the "
		  "head dynamics, the limits and the field of view" },
		{ "drop_moves = 0.5\n", "profile = p.conf\n",
		  "p.conf:1: 'drop_moves' does not belong in a profile: it holds the rates, the "
		  "head dynamics, the limits and the field of view" },
		{ "[view 1]\npan_rate = 1\n", "profile = p.conf\n",
		  "p.conf:1: expected 'key = value', got '[view 1]'" },
		{ "pan_rate = 1\npan_rate = 2\n", "profile = p.conf\n",
		  "p.conf:2: duplicate key 'pan_rate' (first set on line 1)" },
		{ "pan_rate =\n", "profile = p.conf\n", "p.conf:1: missing value for 'pan_rate'" },
		{ std::string(nul_line, sizeof(nul_line) - 1), "profile = p.conf\n",
		  "p.conf:1: a NUL byte in the line" },
		{ "\npan_rate = 1\n", "pan_rate = 0.5\nprofile = p.conf\n",
		  "p.conf:2: duplicate key 'pan_rate' (first set on line 2 of " },
		{ "pan_rate = 1\n", "profile = p.conf\npan_rate = 0.5\n",
		  "c.conf:3: duplicate key 'pan_rate' (first set on line 2)" },
		{ "pan_rate = 1\n", "profile = p.conf\nprofile = p.conf\n",
		  "c.conf:3: duplicate key 'profile' (first set on line 2)" },
		{ "profile = p.conf\n", "profile = p.conf\n",
		  "p.conf:1: 'profile' does not belong in a profile: it holds the rates, the "
		  "head dynamics, the limits and the field of view" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.error);
		// Both files are written anew for each case under the same names, so the expected messages
		// can use fixed file names.
		write("p.conf", c.profile);
		const std::string camera_path
			= write("c.conf", std::string("[view 1]\n") + c.section);
		CameraDescription camera;
		std::string error;
		EXPECT_FALSE(vantrel::description::load(camera_path, &camera, &error));
		EXPECT_EQ(error.rfind(dir_ + "/" + c.error, 0), 0u) << error;
	}
}

} // namespace
