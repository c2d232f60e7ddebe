// move_command.h - a Move request's thirty fields as the typed command they carry, and back
//
// The one place the workstation reads or writes the fields of a Move: the
// coordinator service decodes each call it receives, the simulated head
// executes the command, the call record writes it decoded, and the live
// page's pointing encodes the command it builds into the fields a script's
// Move carries.
#pragma once

#include <array>
#include <cstdint>

namespace vantrel::services {

// The move types of fields 5, 9 and 13.
constexpr int32_t MOVE_ABS = 1;
constexpr int32_t MOVE_CONT = 3;

// Fields 1 to 29 of a Move, after the client name (field 0): fields[0] is field 1.
using MoveFields = std::array<int32_t, 29>;

// What a Move asks of a head. Values are Q16.16: pan and tilt fractions of
// 180 degrees (absolute) or of the top rate (continuous), zoom the spaced zoom
// or a fraction of the zoom rate, speed in percent.
struct MoveCommand {
	int32_t pan, pan_type;   // fields 3 and 5
	int32_t tilt, tilt_type; // fields 7 and 9
	int32_t zoom, zoom_type; // fields 11 and 13
	int32_t speed;           // field 26: percent, Q16.16

	bool operator==(const MoveCommand &other) const
	{
		return pan == other.pan && pan_type == other.pan_type && tilt == other.tilt
			&& tilt_type == other.tilt_type && zoom == other.zoom
			&& zoom_type == other.zoom_type && speed == other.speed;
	}
	bool operator!=(const MoveCommand &other) const { return !(*this == other); }
};

// The command of a Move's fields; the fields it does not use are not read.
MoveCommand decode_move(const MoveFields &fields);

// The fields a client sends for command: pan, tilt and zoom each as
// (0, value, 1, type), the speed in field 26, every other field 0.
MoveFields encode_move(const MoveCommand &command);

} // namespace vantrel::services
