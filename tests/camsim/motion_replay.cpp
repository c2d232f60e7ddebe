// motion_replay.cpp - runs the simulator's head model over timed moves and prints where the head is
//
//   camsim_motion_replay CAMERA.conf VIEW < SCRIPT
//
// SCRIPT has one event a line, in model time (whole nanoseconds, not falling):
//   move NS PAN PAN_TYPE TILT TILT_TYPE ZOOM ZOOM_TYPE SPEED   a Move arriving at NS, its fields
//                                                            as sent (Q16.16, as on the bus)
//   at NS                                                    print the head at NS
// Blank lines and lines starting with # are skipped. For each "at" it prints
//   NS PAN TILT SPACED_ZOOM PUBLISHED_PAN_DEG PUBLISHED_TILT_DEG PUBLISHED_ZOOM_STEP
// the true position (fractions of 180 degrees, spaced zoom) and what the camera publishes
// then. The head is brought up to each event's time as the simulator brings it up to a
// call's arrival and to each tick, so other models can be compared with it step for step.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "camera_description.h"
#include "motion.h"

namespace {

using vantrel::camsim::MoveCommand;
using vantrel::camsim::NS_PER_SECOND;
using vantrel::camsim::ViewMotion;

int fail(const std::string &what)
{
	std::cerr << "camsim_motion_replay: " << what << "\n";
	return 1;
}

bool parse_view(const char *text, int32_t *view)
{
	errno = 0;
	char *end = nullptr;
	long v = std::strtol(text, &end, 10);
	if (errno != 0 || end == text || *end != '\0' || v < 0 || v > INT32_MAX)
		return false;
	*view = static_cast<int32_t>(v);
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	int32_t view_number = 0;
	if (argc != 3 || !parse_view(argv[2], &view_number))
		return fail("usage: camsim_motion_replay CAMERA.conf VIEW < SCRIPT");

	vantrel::description::CameraDescription camera;
	std::string error;
	if (!vantrel::description::load(argv[1], &camera, &error))
		return fail(error);
	const vantrel::description::ViewDescription *view = nullptr;
	for (const auto &v : camera.views)
		if (v.view == view_number)
			view = &v;
	if (!view)
		return fail(std::string(argv[1]) + ": no view area " + argv[2]);

	ViewMotion motion(*view);
	int64_t now = 0;
	std::string line;
	for (int n = 1; std::getline(std::cin, line); ++n) {
		const std::string where = "stdin:" + std::to_string(n) + ": ";
		std::istringstream in(line);
		std::string what;
		if (!(in >> what) || what[0] == '#')
			continue;
		long long at = 0;
		if (!(in >> at) || at < now)
			return fail(where + "expected a time in nanoseconds, not before "
				    + std::to_string(now));
		motion.advance(static_cast<double>(at - now) / NS_PER_SECOND);
		now = at;
		if (what == "move") {
			MoveCommand c {};
			if (!(in >> c.pan >> c.pan_type >> c.tilt >> c.tilt_type >> c.zoom
			      >> c.zoom_type >> c.speed))
				return fail(where + "expected seven fields after the time");
			if (!motion.move(c, &error))
				return fail(where + error);
		} else if (what == "at") {
			const auto p = motion.published();
			std::printf("%lld %.17g %.17g %.17g %.9g %.9g %d\n", at, motion.pan(),
				    motion.tilt(), motion.spaced_zoom(),
				    static_cast<double>(p.pan_deg), static_cast<double>(p.tilt_deg),
				    p.zoom_quelm);
		} else {
			return fail(where + "unknown event '" + what + "': expected move or at");
		}
		std::string rest;
		if (in >> rest)
			return fail(where + "trailing text '" + rest + "'");
	}
	return 0;
}
