// call_json.cpp - the JSON of one call the simulated camera answered, and of a Move's command
#include "call_json.h"

#include <algorithm>
#include <cmath>

#include <glib.h>

#include "glib_ptr.h"

namespace vantrel::camsim {

namespace {

constexpr double Q16 = 65536.0;

// The decoded member's numbers: ten significant digits.
std::string decoded_number(double value)
{
	return json::json_significant(value, 10);
}

// "ABS", "CONT", or null for a type the coordinator refuses.
std::string type_json(int32_t type)
{
	return type == MOVE_ABS ? "\"ABS\"" : type == MOVE_CONT ? "\"CONT\"" : "null";
}

// One axis: its type, and its value under the name that says what it is.
std::string axis_json(const char *axis, int32_t value, int32_t type, const char *absolute_name,
		      const std::string &absolute_value)
{
	std::string out = "\"" + std::string(axis) + "_type\":" + type_json(type);
	if (type == MOVE_ABS)
		out += ",\"" + std::string(absolute_name) + "\":" + absolute_value;
	else if (type == MOVE_CONT)
		out += ",\"" + std::string(axis) + "_rate\":" + decoded_number(value / Q16);
	return out;
}

} // namespace

std::string decoded_move_json(const MoveCommand &command, double zoom_limit)
{
	// The zoom factor the head heads for: the spaced zoom within 0 to 1.
	const double spaced = std::min(std::max(command.zoom / Q16, 0.0), 1.0);
	const std::string factor = std::isnan(zoom_limit)
		? "null"
		: decoded_number(zoom_factor_of(spaced, zoom_limit));
	return "\"decoded\":{"
		+ axis_json("pan", command.pan, command.pan_type, "pan_deg",
			    decoded_number(command.pan / Q16 * 180.0))
		+ ","
		+ axis_json("tilt", command.tilt, command.tilt_type, "tilt_deg",
			    decoded_number(command.tilt / Q16 * 180.0))
		+ "," + axis_json("zoom", command.zoom, command.zoom_type, "zoom_factor", factor)
		+ ",\"speed\":" + decoded_number(command.speed / Q16 / 100.0) + "}";
}

std::string call_json(double seconds, const std::string &method, const std::string &path,
		      const std::string &sender, const std::string &args, const std::string &extra,
		      const std::string &reply, const std::string &error_name,
		      const std::string &error_message)
{
	const UniqueGChars wall(
		g_date_time_format_iso8601(UniqueGDateTime(g_date_time_new_now_utc()).get()));

	std::string line = "{\"time\":" + json::json_fixed(seconds, 6);
	line += ",\"wall_time\":" + json_string(wall ? wall.get() : "");
	line += ",\"method\":" + json_string(method);
	line += ",\"path\":" + json_string(path);
	line += ",\"sender\":" + json_string(sender);
	line += ",\"args\":" + args;
	if (!extra.empty())
		line += "," + extra;
	if (error_name.empty())
		line += ",\"reply\":" + reply;
	else
		line += ",\"error\":{\"name\":" + json_string(error_name)
			+ ",\"message\":" + json_string(error_message) + "}";
	return line + "}";
}

} // namespace vantrel::camsim
