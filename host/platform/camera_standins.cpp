// camera_standins.cpp - a camera description's resolutions and parameters set into the stand-ins
#include "camera_standins.h"

#include <string>

#include "standins.h"

namespace vantrel::standin {

void apply_description(const description::CameraDescription &camera)
{
	for (const description::ViewDescription &v : camera.views) {
		set_max_resolution(v.view, v.max_width, v.max_height);
		resolution_aspect_t aspect = {};
		aspect.aspect = 0;
		aspect.min_width = v.min_width;
		aspect.min_height = v.min_height;
		aspect.reserved = 0;
		set_minimum_resolution(v.view, aspect);
		set_param(description::max_speed_param(v.view),
			  std::to_string(v.max_speed_percent));
	}
	// Set last, so that a [params] entry overrides a view's max_speed.
	for (const auto &[name, value] : camera.params)
		set_param(name, value);
}

} // namespace vantrel::standin
