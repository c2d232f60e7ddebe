// motion.h - the simulated pan, tilt and zoom head of one view area
//
// Pan and tilt are fractions of 180 degrees, zoom is the spaced zoom s from 0
// (zoom factor 1) to 1 (the view area's zoom limit L), as the module sends and
// reads them. Each axis either heads for a target ("ABS") or runs at a
// velocity ("CONT") until the next move, and never leaves its limits. A real
// head's dynamics are optional: acceleration and braking limits, a speed curve
// and a minimum speed, slack on reversals, a command latency, a report delay
// and pan and tilt rates that fall as the zoom rises. The motion is integrated
// exactly (piecewise quadratic in time); time is given from outside (seconds),
// so the model is deterministic and testable. The README's motion model
// section gives the equations and the order of the steps.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "camera_description.h"
#include "move_command.h"

namespace vantrel::camsim {

using services::MOVE_ABS;
using services::MOVE_CONT;
using services::MoveCommand;

// Model time counts whole nanoseconds, so that the same times given in other steps meet
// the same instants exactly.
constexpr int64_t NS_PER_SECOND = 1000000000;
// Steps in which the zoom-dependent pan and tilt rate is held: 1 ms of model time.
constexpr int64_t RATE_FOLLOWS_ZOOM_STEP_NS = 1000000;

// What one axis can do, in its own units (fractions of 180 degrees, or spaced zoom).
struct AxisLimits {
	double min, max;
	double rate;                                // top rate, per second
	double accel = description::UNLIMITED;      // per second squared
	double decel = description::UNLIMITED;      // braking, per second squared
	double min_speed = 0.0;                     // command fraction below which it rests
	std::vector<description::SpeedPoint> curve; // empty: rate proportional to the command
	double backlash = 0.0;                      // slack taken up on a reversal
};

// One axis between min and max.
class Axis
{
public:
	Axis(AxisLimits limits, double position);

	// Heads for target (clamped to the limits) at speed (0 to 1) of the command range.
	void go_to(double target, double speed);
	// Runs at value (clamped to [-1, 1]) times speed of the command range, towards the
	// limit in its direction, where it comes to rest.
	void run(double value, double speed);
	// Stops dead where it is and forgets its command (a head that sticks).
	void halt();
	// Multiplies the top rate from now on (1 / zoom factor for a zoom-dependent rate).
	void set_rate_scale(double scale) { scale_ = scale; }
	// Moves on by seconds of time.
	void advance(double seconds);

	double position() const { return position_; }
	double velocity() const; // how fast the position changes now, signed
	double min() const { return limits_.min; }
	double max() const { return limits_.max; }
	double rate() const { return limits_.rate; }
	// The speed it cruises at under its current command, per second.
	double cruise_speed() const;
	// The fraction of the rate that a command of this fraction of the range gives.
	double curve_fraction(double command) const;

private:
	enum class End { Rest, Stopped, ReachCruise, BrakePoint, Braked, Arrive };
	struct Phase {
		End end;
		double accel;    // signed, per second squared
		double duration; // seconds until its end
	};

	Phase plan();
	void integrate(double seconds, double accel);
	void finish(End end);
	double pending_slack(int direction) const;
	double clamp(double v) const;

	AxisLimits limits_;
	double position_;
	double velocity_ = 0.0; // of the drive; the position stands still while slack is taken up
	bool seeking_ = false;  // heads for target_; otherwise it stops
	double target_;
	double command_ = 0.0; // fraction of the command range, 0 to 1
	double scale_ = 1.0;
	bool braking_ = false; // on the braking curve to target_
	int slack_direction_ = 0;
	double slack_left_ = 0.0;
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

	// False, with a message, when a move type is neither ABS nor CONT.
	static bool valid(const MoveCommand &command, std::string *error);

	// Takes a move that arrives now, or refuses it whole (false, with a message) when
	// it is not valid. It is executed after the command latency.
	bool move(const MoveCommand &command, std::string *error);
	// The head sticks now: it stops dead, and the moves not yet executed are dropped.
	void halt();
	void advance(double seconds);

	// Seconds since the head was made.
	double time() const { return static_cast<double>(truth_.time) / NS_PER_SECOND; }

	// The true position.
	double pan() const { return truth_.pan.position(); }
	double tilt() const { return truth_.tilt.position(); }
	double spaced_zoom() const { return truth_.zoom.position(); }
	double zoom_factor() const;
	double zoom_limit() const { return limit_; }
	// What the camera publishes now: the true position of report_delay ago.
	PublishedPosition published() const;

	const Axis &pan_axis() const { return truth_.pan; }
	const Axis &tilt_axis() const { return truth_.tilt; }
	const Axis &zoom_axis() const { return truth_.zoom; }

private:
	struct Event {
		int64_t at;      // when it is executed, ns
		int64_t arrived; // when it came, ns
		bool halt;
		MoveCommand command;
	};

	// The three axes and the moves waiting for their time.
	struct Head {
		Head(Axis p, Axis t, Axis z)
			: pan(std::move(p)), tilt(std::move(t)), zoom(std::move(z))
		{ }

		Axis pan, tilt, zoom;
		int64_t time = 0;      // ns
		int64_t rate_step = 0; // index of the step of the zoom-dependent rate
		std::deque<Event> queue;

		void advance_to(int64_t t, const ViewMotion &owner);
		void run_due();
		void execute(const Event &event);
		void schedule(const Event &event);
		void follow_zoom(const ViewMotion &owner);
	};

	double limit_;
	description::HeadDynamics dynamics_;
	int64_t latency_ns_, report_delay_ns_;
	Head truth_;
	// The same head, running report_delay behind; none without a report delay.
	std::optional<Head> reported_;
};

// The spaced-zoom scale of a view area with zoom limit L: 1/zoom changes
// linearly with s, zoom = 1 / ((1 - s) + s / L).
double zoom_factor_of(double spaced_zoom, double limit);
double spaced_zoom_of(double zoom_factor, double limit); // inverse, clamped to [0, 1]
// The spaced zoom of a published zoom_quelm (the inverse of ViewMotion::published()).
double spaced_zoom_of_quelm(int32_t quelm);

// The speed field (percent, Q16.16) as a fraction of the rate in [0, 1].
double speed_fraction(int32_t speed_field);

} // namespace vantrel::camsim
