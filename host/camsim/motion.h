// motion.h - the simulated pan, tilt and zoom head of one view area
//
// Pan and tilt are fractions of 180 degrees, zoom is the spaced zoom s from 0
// (zoom factor 1) to 1 (the view area's zoom limit L), as the module sends and
// reads them. Each axis either heads for a target ("ABS") or runs at a
// velocity ("CONT") until the next move, and never leaves its limits. Time is
// given from outside (seconds), so the model is deterministic and testable.
#pragma once

#include <cstdint>
#include <string>

#include "camera_description.h"

namespace vantrel::camsim {

constexpr int32_t MOVE_ABS = 1;
constexpr int32_t MOVE_CONT = 3;

// One axis between min and max, moving at most rate units per second.
class Axis
{
public:
	Axis(double min, double max, double rate, double position);

	// Heads for target (clamped to the limits) at speed times the rate.
	void go_to(double target, double speed);
	// Runs at value (clamped to [-1, 1]) times speed times the rate.
	void run(double value, double speed);
	// Moves on by seconds of time; stops at a limit or at the target.
	void advance(double seconds);

	double position() const { return position_; }
	double velocity() const; // what it moves by per second now, signed
	bool absolute() const { return absolute_; }
	double target() const { return target_; }
	double min() const { return min_; }
	double max() const { return max_; }
	double rate() const { return rate_; }

private:
	double clamp(double v) const;

	double min_, max_, rate_;
	double position_;
	bool absolute_ = true; // at rest counts as having arrived at its own position
	double target_;
	double speed_ = 0.0;     // fraction of the rate, 0 to 1
	double run_value_ = 0.0; // CONT only, -1 to 1
};

// The thirty-field Move request, as far as the head uses it.
struct MoveCommand {
	int32_t pan, pan_type;   // fields 3 and 5
	int32_t tilt, tilt_type; // fields 7 and 9
	int32_t zoom, zoom_type; // fields 11 and 13
	int32_t speed;           // field 26: percent, Q16.16
};

// What the camera publishes for a view area.
struct PublishedPosition {
	float pan_deg;
	float tilt_deg;
	int32_t zoom_quelm; // 1 (wide) to 9999 (narrow)
};

class ViewMotion
{
public:
	explicit ViewMotion(const description::ViewDescription &view);

	// Applies a move, or refuses it whole (false, with a message) when a move
	// type is neither ABS nor CONT.
	bool move(const MoveCommand &command, std::string *error);
	void advance(double seconds);

	double pan() const { return pan_.position(); }
	double tilt() const { return tilt_.position(); }
	double spaced_zoom() const { return zoom_.position(); }
	double zoom_factor() const;
	double zoom_limit() const { return limit_; }
	PublishedPosition published() const;

	const Axis &pan_axis() const { return pan_; }
	const Axis &tilt_axis() const { return tilt_; }
	const Axis &zoom_axis() const { return zoom_; }

private:
	double limit_;
	Axis pan_, tilt_, zoom_;
};

// The spaced-zoom scale of a view area with zoom limit L: 1/zoom changes
// linearly with s, zoom = 1 / ((1 - s) + s / L).
double zoom_factor_of(double spaced_zoom, double limit);
double spaced_zoom_of(double zoom_factor, double limit); // inverse, clamped to [0, 1]

// The speed field (percent, Q16.16) as a fraction of the rate in [0, 1].
double speed_fraction(int32_t speed_field);

} // namespace vantrel::camsim
