// camera_standins.h - the resolution and parameter stand-ins answering as a camera description says
#pragma once

#include "camera_description.h"

namespace vantrel::standin {

// Sets each view area's maximum and minimum resolution and its speed
// parameter, then every [params] entry, which overrides a view area's
// max_speed.
void apply_description(const description::CameraDescription &camera);

} // namespace vantrel::standin
