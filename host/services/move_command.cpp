// move_command.cpp - the field numbers of a Move's pan, tilt, zoom, their types and the speed
#include "move_command.h"

#include <cstddef>

namespace vantrel::services {

namespace {

// Request field n (1..29) in the array that starts at field 1.
constexpr size_t at(size_t n)
{
	return n - 1;
}

constexpr size_t PAN = 3, PAN_TYPE = 5, TILT = 7, TILT_TYPE = 9, ZOOM = 11, ZOOM_TYPE = 13,
		 SPEED = 26;

} // namespace

MoveCommand decode_move(const MoveFields &fields)
{
	return { fields[at(PAN)],  fields[at(PAN_TYPE)],  fields[at(TILT)], fields[at(TILT_TYPE)],
		 fields[at(ZOOM)], fields[at(ZOOM_TYPE)], fields[at(SPEED)] };
}

MoveFields encode_move(const MoveCommand &command)
{
	MoveFields fields {};
	// Each axis is (0, value, 1, type): the field before the value and the one after it
	// are the same in every Move the module sends.
	fields[at(PAN)] = command.pan;
	fields[at(PAN + 1)] = 1;
	fields[at(PAN_TYPE)] = command.pan_type;
	fields[at(TILT)] = command.tilt;
	fields[at(TILT + 1)] = 1;
	fields[at(TILT_TYPE)] = command.tilt_type;
	fields[at(ZOOM)] = command.zoom;
	fields[at(ZOOM + 1)] = 1;
	fields[at(ZOOM_TYPE)] = command.zoom_type;
	fields[at(SPEED)] = command.speed;
	return fields;
}

} // namespace vantrel::services
