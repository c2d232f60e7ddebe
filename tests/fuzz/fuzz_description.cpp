// fuzz_description.cpp - the camera description parser on any text, against its documented rules
//
// A refused text gets one message that names the source and a line of the
// text (or, for a file without view areas, the source alone) and leaves the
// output as it was. An accepted one keeps the documented limits, answers
// them unchanged through the resolution and parameter stand-ins, and gives a
// motion model that starts where described and stays within its limits
// whatever move it is given.
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camera_description.h"
#include "camera_standins.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "motion.h"
#include "param.h"
#include "resolution.h"
#include "standins.h"

namespace desc = vantrel::description;
namespace camsim = vantrel::camsim;

namespace {

// Passed to the parser as the file name, then looked for at the start of messages and in the
// accepted camera.
const char *const SOURCE = "fuzz.conf";

size_t line_count(const std::string &text)
{
	size_t lines = 0;
	for (char c : text)
		lines += c == '\n';
	// A last line without a newline still counts: "a\nb" has 2 lines, "a\n" has 1 and an empty
	// text 0.
	return lines + (!text.empty() && text.back() != '\n');
}

// A fault inside a profile the text names is told by the profile's own file
// and line: "PATH:N: what", N from 1.
bool names_a_profile_line(const std::string &text, const std::string &error)
{
	// Without the word in the text no profile can be named, so a message from another file is not
	// excused.
	if (text.find("profile") == std::string::npos)
		return false;
	const size_t end = error.find(": ");
	if (end == std::string::npos)
		return false;
	// Walks back over the digits before the first ": ". In "a.conf:12: bad" that starts at index 9
	// and stops at 7, just after the colon.
	size_t digits = end;
	while (digits > 0 && std::isdigit(static_cast<unsigned char>(error[digits - 1])))
		digits--;
	// At least one digit, a colon before it and at least one character of path before that.
	return digits > 1 && digits < end && error[digits - 1] == ':'
		&& std::strtoul(error.c_str() + digits, nullptr, 10) >= 1;
}

void check_refusal(const std::string &text, const std::string &error)
{
	const std::string prefix = std::string(SOURCE) + ":";
	// Must come first: the later reports print the message as a C string, which a NUL would cut
	// short.
	FUZZ_CHECK(error.find('\0') == std::string::npos, "a NUL in the message");
	if (error.compare(0, prefix.size(), prefix) != 0) {
		FUZZ_CHECK(names_a_profile_line(text, error), "message without the source: %s",
			   error.c_str());
		return;
	}
	// The one message of our own file with no line number, matched whole before the number is read
	// below.
	if (error == prefix + " no view area: the file needs at least one [view N] section")
		return;
	char *end = nullptr;
	const unsigned long line = std::strtoul(error.c_str() + prefix.size(), &end, 10);
	// strtoul leaves end at its start when it finds no digits, so the first test catches a missing
	// number.
	FUZZ_CHECK(end != error.c_str() + prefix.size() && end[0] == ':' && end[1] == ' ',
		   "message without a line: %s", error.c_str());
	// An empty text has no lines, so no line number can pass for it.
	FUZZ_CHECK(line >= 1 && line <= line_count(text), "line %lu of %zu lines: %s", line,
		   line_count(text), error.c_str());
}

std::string param_text(const std::string &name, int32_t *error)
{
	cli_options_t options;
	cli_resetOptions(&options);
	char *text = cli_getCustomParam(name.c_str(), &options, error);
	std::string value = text ? text : "";
	std::free(text);
	return value;
}

void check_view(const desc::CameraDescription &camera, const desc::ViewDescription &v,
		vantrel::fuzz::Input &input)
{
	// Compares addresses, so two view areas with the same number would fail: find can return only
	// one of them.
	FUZZ_CHECK(camera.find(v.view) == &v, "view area %" PRId32 " found elsewhere", v.view);
	FUZZ_CHECK(v.max_width >= 1 && v.max_width <= 65535 && v.max_height >= 1
			   && v.max_height <= 65535,
		   "max_resolution %" PRId32 "x%" PRId32, v.max_width, v.max_height);
	FUZZ_CHECK(v.min_width >= 0 && v.min_width <= v.max_width && v.min_height >= 0
			   && v.min_height <= v.max_height,
		   "min_resolution %" PRId32 "x%" PRId32, v.min_width, v.min_height);
	FUZZ_CHECK(v.stream_width >= 0 && v.stream_width <= 65535 && v.stream_height >= 0
			   && v.stream_height <= 65535,
		   "stream %" PRId32 "x%" PRId32, v.stream_width, v.stream_height);
	FUZZ_CHECK(v.max_speed_percent >= 0 && v.max_speed_percent <= 100, "max_speed %" PRId32,
		   v.max_speed_percent);
	// Written as conditions that must hold, so a NaN, for which every comparison is false, fails
	// as well.
	FUZZ_CHECK(-1 <= v.pan_min && v.pan_min <= v.pan_max && v.pan_max <= 1 && -1 <= v.tilt_min
			   && v.tilt_min <= v.tilt_max && v.tilt_max <= 1,
		   "ranges %g %g, %g %g", v.pan_min, v.pan_max, v.tilt_min, v.tilt_max);
	// Infinity is greater than 0, so only isfinite catches it.
	FUZZ_CHECK(v.pan_rate > 0 && v.tilt_rate > 0 && v.zoom_rate > 0 && std::isfinite(v.pan_rate)
			   && std::isfinite(v.tilt_rate) && std::isfinite(v.zoom_rate),
		   "rates %g %g %g", v.pan_rate, v.tilt_rate, v.zoom_rate);
	const double limit = desc::zoom_limit(v);
	FUZZ_CHECK(v.pan >= v.pan_min && v.pan <= v.pan_max && v.tilt >= v.tilt_min
			   && v.tilt <= v.tilt_max && v.zoom_factor >= 1 && v.zoom_factor <= limit,
		   "start %g %g %g outside the limits", v.pan, v.tilt, v.zoom_factor);

	// Through the stand-ins, as the module reads them.
	int32_t width = -1, height = -1;
	// Width and height start at -1, which no described maximum can equal, so an answer that was
	// never written shows up.
	get_max_resolution(&width, &height, v.view);
	FUZZ_CHECK(width == v.max_width && height == v.max_height,
		   "get_max_resolution gave %" PRId32 "x%" PRId32, width, height);
	resolution_aspect_t aspect = { -1, -1, -1, -1 };
	get_minimum_resolution_aspect(&aspect, v.view);
	FUZZ_CHECK(aspect.aspect == 0 && aspect.min_width == v.min_width
			   && aspect.min_height == v.min_height && aspect.reserved == 0,
		   "get_minimum_resolution_aspect gave %" PRId32 " %" PRId32 " %" PRId32
		   " %" PRId32,
		   aspect.aspect, aspect.min_width, aspect.min_height, aspect.reserved);
	// A value given for this parameter in the description's own params takes precedence over the
	// view area's max_speed.
	const std::string name = desc::max_speed_param(v.view);
	const auto given = camera.params.find(name);
	const std::string expected = given != camera.params.end()
		? given->second
		: std::to_string(v.max_speed_percent);
	int32_t error = -1;
	const std::string speed = param_text(name, &error);
	FUZZ_CHECK(error == 0 && speed == expected, "%s read '%s' (error %" PRId32 "), set '%s'",
		   name.c_str(), speed.c_str(), error, expected.c_str());

	// The head starts where described and keeps to its limits under any move.
	camsim::ViewMotion head(v);
	FUZZ_CHECK(head.pan() == v.pan && head.tilt() == v.tilt, "start %g %g, described %g %g",
		   head.pan(), head.tilt(), v.pan, v.tilt);
	// Unlike pan and tilt, the zoom factor may differ by rounding, in proportion to the limit:
	// 3e-8 for a limit of 30.
	FUZZ_CHECK(std::fabs(head.zoom_factor() - v.zoom_factor) <= 1e-9 * limit,
		   "start zoom factor %.17g, described %.17g", head.zoom_factor(), v.zoom_factor);
	for (int step = 0; step < 4; ++step) {
		// Braced initialisers are evaluated left to right, so the same bytes give the same command
		// on each replay. The low bit of a byte picks continuous or absolute for each axis; the
		// numbers may be anything.
		const camsim::MoveCommand command {
			input.i32(), input.u8() & 1 ? camsim::MOVE_CONT : camsim::MOVE_ABS,
			input.i32(), input.u8() & 1 ? camsim::MOVE_CONT : camsim::MOVE_ABS,
			input.i32(), input.u8() & 1 ? camsim::MOVE_CONT : camsim::MOVE_ABS,
			input.i32(),
		};
		std::string why;
		FUZZ_CHECK(head.move(command, &why), "a move of valid types refused: %s",
			   why.c_str());
		// From 0.0625 to 16 and never zero, so each step moves time on.
		head.advance((input.u8() + 1) / 16.0);
		FUZZ_CHECK(head.pan() >= v.pan_min && head.pan() <= v.pan_max
				   && head.tilt() >= v.tilt_min && head.tilt() <= v.tilt_max,
			   "head at %g %g outside its ranges", head.pan(), head.tilt());
		// Only the upper end has slack for rounding; the factor may not fall below 1 at all.
		FUZZ_CHECK(head.zoom_factor() >= 1 && head.zoom_factor() <= limit * (1 + 1e-12),
			   "zoom factor %.17g outside 1 to %.17g", head.zoom_factor(), limit);
		const camsim::PublishedPosition p = head.published();
		FUZZ_CHECK(p.zoom_quelm >= 1 && p.zoom_quelm <= 9999, "ZOOM_QUELM %" PRId32,
			   p.zoom_quelm);
	}
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The text, then (past a NUL-free prefix the parser never sees) the moves.
	const std::string text(reinterpret_cast<const char *>(data), size);
	// Reads the same bytes as the text, so a change to the description may change the moves too.
	vantrel::fuzz::Input moves(data, size);

	desc::CameraDescription camera;
	// A marker that a refused parse must leave in place and an accepted one must replace with
	// SOURCE.
	camera.source = "untouched";
	std::string error;
	if (!desc::parse(text, SOURCE, &camera, &error)) {
		check_refusal(text, error);
		FUZZ_CHECK(camera.source == "untouched" && camera.views.empty(),
			   "a refused text changed the output");
		return 0;
	}
	FUZZ_CHECK(error.empty(), "accepted with a message: %s", error.c_str());
	FUZZ_CHECK(!camera.views.empty() && camera.source == SOURCE, "accepted without view areas");
	FUZZ_CHECK(text.find('\0') == std::string::npos, "accepted a NUL");

	vantrel::standin::reset();
	vantrel::standin::apply_description(camera);
	for (const desc::ViewDescription &v : camera.views)
		check_view(camera, v, moves);
	// Covers the parameters that belong to no view area as well.
	for (const auto &[name, value] : camera.params) {
		int32_t read_error = -1;
		FUZZ_CHECK(param_text(name, &read_error) == value && read_error == 0,
			   "parameter %s does not read back", name.c_str());
	}
	vantrel::standin::reset();
	return 0;
}
