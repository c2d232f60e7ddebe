// pointing.h - a point of the scene as the Move a script sends for it through the module
#pragma once

#include <string>

#include "camera_description.h"
#include "coordinator_service.h"
#include "move_command.h"

namespace vantrel::camsim {

// Pan and tilt to the point (degrees), the zoom to the factor (1 to the view
// area's zoom limit), all absolute, at the view area's highest speed or the
// fraction of it given: the command of
// move(view, pan / 180, ABS, tilt / 180, ABS, zoom, ABS, speed x max speed).
services::MoveCommand point_command(const description::ViewDescription &view, double pan_deg,
				    double tilt_deg, double zoom, double speed = 1.0);

// The Move call of command on view's coordinator object, as it would arrive from client
// sender (its fields as the module fills them), received now.
services::MoveCall move_call(const description::ViewDescription &view,
			     const services::MoveCommand &command, const std::string &client,
			     const std::string &sender);

} // namespace vantrel::camsim
