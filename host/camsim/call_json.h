// call_json.h - a call the simulated camera answered as JSON: its line, a Move decoded
//
// One form for the call record's lines and the live page's call list.
#pragma once

#include <string>

#include "json_writer.h"
#include "motion.h"

namespace vantrel::camsim {

using json::json_string;

// The "decoded" member of a Move's line: the fields as a reader wants them
// (pan and tilt in degrees, zoom as a factor of the view area's zoom limit,
// move type names, speed as a fraction). zoom_limit is NaN for a view area
// the camera does not have.
std::string decoded_move_json(const MoveCommand &command, double zoom_limit);

// One call as a line of the record without its newline: {"time":..,"wall_time":..,
// "method":..,"path":..,"sender":..,"args":<args>[,<extra>],"reply":<reply>}, or
// "error":{"name":..,"message":..} in place of "reply" when error_name is not empty.
// args and reply are JSON text, extra JSON members; time is the seconds given.
std::string call_json(double seconds, const std::string &method, const std::string &path,
		      const std::string &sender, const std::string &args, const std::string &extra,
		      const std::string &reply, const std::string &error_name,
		      const std::string &error_message);

} // namespace vantrel::camsim
