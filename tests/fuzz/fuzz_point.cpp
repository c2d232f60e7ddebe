// fuzz_point.cpp - the live page's point message reader on any text, against its documented rules
//
// A refused text gets a message and leaves the request as it was. An accepted
// one is a single plain JSON object naming a view area of the camera, with
// finite values within that view area's limits, and reads back the same when
// written out again in the documented form.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "camera_description.h"
#include "fuzz_check.h"
#include "fuzz_target.h"
#include "page_server.h"

namespace desc = vantrel::description;
namespace scene = vantrel::scene;

namespace {

const char CAMERA[] = "[view 1]\n"
		      "max_resolution = 1920x1080\n"
		      "min_resolution = 320x180\n"
		      "stream = 640x360\n"
		      "[view 7]\n"
		      "pan_range = -0.5 0.25\n"
		      "tilt_range = -0.1 0.4\n"
		      "stream = 0x0\n";

desc::CameraDescription camera;

std::string text_of(const scene::PointRequest &r)
{
	char text[256];
	std::snprintf(text, sizeof(text),
		      "{\"type\":\"point\",\"view\":%d,\"pan_deg\":%.17g,\"tilt_deg\":%.17g,"
		      "\"zoom\":%.17g}",
		      r.view, r.pan_deg, r.tilt_deg, r.zoom);
	return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	std::string error;
	if (!desc::parse(CAMERA, "fuzz.conf", &camera, &error)) {
		std::fprintf(stderr, "fuzz_point: the camera does not parse: %s\n", error.c_str());
		std::abort();
	}
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text(reinterpret_cast<const char *>(data), size);
	scene::PointRequest request;
	request.view = -5;
	request.sender = "unchanged";
	std::string error;
	if (!scene::parse_point(text, camera, &request, &error)) {
		FUZZ_CHECK(!error.empty(), "a refusal without a message");
		FUZZ_CHECK(request.view == -5 && request.sender == "unchanged",
			   "a refusal changed the request (view %d)", request.view);
		return 0;
	}
	FUZZ_CHECK(text.find('\0') == std::string::npos, "a message with a NUL was taken");
	const desc::ViewDescription *view = camera.find(request.view);
	FUZZ_CHECK(view != nullptr, "no view area %d", request.view);
	FUZZ_CHECK(std::isfinite(request.pan_deg) && std::isfinite(request.tilt_deg)
			   && std::isfinite(request.zoom),
		   "a value that is not finite");
	FUZZ_CHECK(request.pan_deg >= view->pan_min * 180 && request.pan_deg <= view->pan_max * 180,
		   "pan %g outside the limits", request.pan_deg);
	FUZZ_CHECK(request.tilt_deg >= view->tilt_min * 180
			   && request.tilt_deg <= view->tilt_max * 180,
		   "tilt %g outside the limits", request.tilt_deg);
	FUZZ_CHECK(request.zoom >= 1.0 && request.zoom <= desc::zoom_limit(*view),
		   "zoom %g outside the limits", request.zoom);
	FUZZ_CHECK(request.sender.empty(), "the reader set a sender");

	// The same request, written as the documentation has it, reads back the same.
	scene::PointRequest again;
	const std::string written = text_of(request);
	FUZZ_CHECK(scene::parse_point(written, camera, &again, &error), "%s refused: %s",
		   written.c_str(), error.c_str());
	FUZZ_CHECK(again.view == request.view && again.pan_deg == request.pan_deg
			   && again.tilt_deg == request.tilt_deg && again.zoom == request.zoom,
		   "%s read back otherwise", written.c_str());
	return 0;
}
