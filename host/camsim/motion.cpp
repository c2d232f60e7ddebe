// motion.cpp - integration of the simulated head: targets, velocities, braking, slack and delays
#include "motion.h"

#include <algorithm>
#include <cmath>

namespace vantrel::camsim {

namespace {

constexpr double Q16 = 65536.0;

// A stop this close to its target counts as on it (rounding of the braking curve).
constexpr double SNAP = 1e-9;

// Phases an advance may go through; each ends at an event of the motion, so only a fault
// of the model could need more. It then stops the axis rather than spin.
constexpr int MAX_PHASES = 100000;

// Published zoom: spaced zoom 0 to 1 as 1 to 9999 quelm.
constexpr double QUELM_STEPS = 9998.0;

const char *type_error(int32_t type)
{
	return type == MOVE_ABS || type == MOVE_CONT ? nullptr : "is neither 1 (ABS) nor 3 (CONT)";
}

int sign(double v)
{
	return v > 0.0 ? 1 : v < 0.0 ? -1 : 0;
}

double clamp01(double v)
{
	return std::min(std::max(v, 0.0), 1.0);
}

int64_t nanoseconds(double seconds)
{
	return std::llround(seconds * NS_PER_SECOND);
}

AxisLimits axis_limits(double min, double max, double rate, const description::AxisDynamics &d)
{
	AxisLimits a;
	a.min = min;
	a.max = max;
	a.rate = rate;
	a.accel = d.accel;
	a.decel = d.decel;
	a.min_speed = d.min_speed / 100.0;
	a.curve = d.curve;
	a.backlash = d.backlash_deg / 180.0;
	return a;
}

} // namespace

Axis::Axis(AxisLimits limits, double position) : limits_(std::move(limits)), position_(position)
{
	position_ = clamp(position_);
	target_ = position_;
}

double Axis::clamp(double v) const
{
	return std::min(std::max(v, limits_.min), limits_.max);
}

void Axis::go_to(double target, double speed)
{
	seeking_ = true;
	target_ = clamp(target);
	command_ = clamp01(speed);
	braking_ = false;
}

void Axis::run(double value, double speed)
{
	// A continuous run is a move to the limit in its direction.
	value = std::min(std::max(value, -1.0), 1.0);
	seeking_ = value != 0.0;
	target_ = value > 0.0 ? limits_.max : value < 0.0 ? limits_.min : position_;
	command_ = std::fabs(value) * clamp01(speed);
	braking_ = false;
}

void Axis::halt()
{
	seeking_ = false;
	velocity_ = 0.0;
	braking_ = false;
	target_ = position_;
}

double Axis::curve_fraction(double command) const
{
	double p0 = 0.0, f0 = 0.0;
	for (const description::SpeedPoint &point : limits_.curve) {
		double p = point.percent / 100.0;
		if (command <= p)
			return f0 + (point.fraction - f0) * (command - p0) / (p - p0);
		p0 = p;
		f0 = point.fraction;
	}
	if (p0 >= 1.0)
		return f0;
	return f0 + (1.0 - f0) * (command - p0) / (1.0 - p0);
}

double Axis::cruise_speed() const
{
	if (command_ <= 0.0 || command_ < limits_.min_speed)
		return 0.0;
	return limits_.rate * curve_fraction(command_) * scale_;
}

double Axis::velocity() const
{
	// The drive turns while slack is taken up, but the position stands still.
	if (slack_left_ > 0.0 && sign(velocity_) == slack_direction_)
		return 0.0;
	return velocity_;
}

double Axis::pending_slack(int direction) const
{
	if (limits_.backlash <= 0.0 || direction == 0 || slack_direction_ == 0)
		return 0.0;
	return slack_direction_ == direction ? slack_left_ : limits_.backlash;
}

// The next phase of constant acceleration from the state, and the event that ends it. An
// unlimited acceleration or braking changes the velocity here, at once.
Axis::Phase Axis::plan()
{
	const double a = limits_.accel, d = limits_.decel;
	const bool instant_brake = std::isinf(d);
	for (;;) {
		const double cruise = cruise_speed();
		const double v = velocity_;
		if (!seeking_ || cruise <= 0.0) {
			if (v == 0.0)
				return { End::Rest, 0.0, 0.0 };
			if (instant_brake) {
				velocity_ = 0.0;
				continue;
			}
			return { End::Stopped, -sign(v) * d, std::fabs(v) / d };
		}

		// Within rounding of the target counts as on it: no motion (and no slack taken up
		// the other way) for what is left of the rounding.
		const double offset
			= std::fabs(target_ - position_) <= SNAP ? 0.0 : target_ - position_;
		const int s = sign(offset);
		if (s == 0) {
			// On the target: at rest it has arrived, else it passes and comes back.
			braking_ = false;
			if (v == 0.0) {
				position_ = target_;
				return { End::Rest, 0.0, 0.0 };
			}
			if (instant_brake) {
				velocity_ = 0.0;
				continue;
			}
			return { End::Stopped, -sign(v) * d, std::fabs(v) / d };
		}

		// Distance the drive still has to go (slack included), and its speed towards it.
		const double e = std::fabs(offset) + pending_slack(s);
		const double u = v * s;
		if (u < 0.0) {
			braking_ = false;
			if (instant_brake) {
				velocity_ = 0.0;
				continue;
			}
			return { End::Stopped, s * d, -u / d };
		}
		if (braking_)
			return { End::Braked, -s * d, u / d };
		const double stopping = instant_brake ? 0.0 : u * u / (2.0 * d);
		if (!instant_brake && stopping >= e - SNAP * 1e-3) {
			braking_ = true;
			return { End::Braked, -s * d, u / d };
		}
		if (u > cruise) {
			if (instant_brake) {
				velocity_ = s * cruise;
				continue;
			}
			return { End::ReachCruise, -s * d, (u - cruise) / d };
		}
		if (u < cruise) {
			if (std::isinf(a)) {
				velocity_ = s
					* (instant_brake
						   ? cruise
						   : std::min(cruise, std::sqrt(2.0 * d * e)));
				continue;
			}
			const double to_cruise = (cruise - u) / a;
			// Accelerating from u over a distance x: while braking stays unlimited it
			// arrives at sqrt(u^2 + 2 a e); otherwise it meets the braking curve
			// v^2 = 2 d (e - x) at v^2 = d (u^2 + 2 a e) / (a + d).
			const double peak = instant_brake
				? std::sqrt(u * u + 2.0 * a * e)
				: std::sqrt(d * (u * u + 2.0 * a * e) / (a + d));
			const double to_peak = std::max((peak - u) / a, 0.0);
			if (to_cruise <= to_peak)
				return { End::ReachCruise, s * a, to_cruise };
			return { instant_brake ? End::Arrive : End::BrakePoint, s * a, to_peak };
		}
		if (instant_brake)
			return { End::Arrive, 0.0, e / cruise };
		return { End::BrakePoint, 0.0, std::max((e - stopping) / cruise, 0.0) };
	}
}

void Axis::integrate(double seconds, double accel)
{
	double travel = velocity_ * seconds + 0.5 * accel * seconds * seconds;
	velocity_ += accel * seconds;
	const int m = sign(travel);
	if (m == 0)
		return;
	double moved = std::fabs(travel);
	if (limits_.backlash > 0.0) {
		if (slack_direction_ != m) {
			// The first motion of all starts with its slack taken up.
			slack_left_ = slack_direction_ == 0 ? 0.0 : limits_.backlash;
			slack_direction_ = m;
		}
		double take = std::min(slack_left_, moved);
		slack_left_ -= take;
		moved -= take;
	}
	position_ += m * moved;
	// Only an overshoot reaches a limit: the end stop holds the head there.
	if (position_ >= limits_.max && velocity_ > 0.0) {
		position_ = limits_.max;
		velocity_ = 0.0;
	} else if (position_ <= limits_.min && velocity_ < 0.0) {
		position_ = limits_.min;
		velocity_ = 0.0;
	}
	position_ = clamp(position_);
}

void Axis::finish(End end)
{
	switch (end) {
	case End::Rest:
		return;
	case End::Stopped:
		velocity_ = 0.0;
		return;
	case End::ReachCruise:
		velocity_ = sign(target_ - position_) * cruise_speed();
		return;
	case End::BrakePoint:
		braking_ = true;
		return;
	case End::Braked:
		velocity_ = 0.0;
		braking_ = false;
		// On the braking curve it stops on the target, up to rounding; after an
		// overshoot it stopped beyond it and comes back.
		if (std::fabs(target_ - position_) <= SNAP)
			position_ = target_;
		return;
	case End::Arrive:
		velocity_ = 0.0;
		position_ = target_;
		slack_left_ = 0.0;
		return;
	}
}

void Axis::advance(double seconds)
{
	double left = seconds;
	for (int i = 0; left > 0.0 && i < MAX_PHASES; ++i) {
		const Phase phase = plan();
		if (phase.end == End::Rest)
			return;
		if (phase.duration > left) {
			integrate(left, phase.accel);
			return;
		}
		integrate(phase.duration, phase.accel);
		finish(phase.end);
		left -= phase.duration;
	}
	if (left > 0.0)
		halt();
}

double zoom_factor_of(double spaced_zoom, double limit)
{
	if (limit <= 1.0)
		return 1.0;
	return 1.0 / ((1.0 - spaced_zoom) + spaced_zoom / limit);
}

double spaced_zoom_of(double zoom_factor, double limit)
{
	if (limit <= 1.0 || zoom_factor <= 1.0)
		return 0.0;
	double s = (1.0 - 1.0 / zoom_factor) * limit / (limit - 1.0);
	return std::min(s, 1.0);
}

double spaced_zoom_of_quelm(int32_t quelm)
{
	return (quelm - 1) / QUELM_STEPS;
}

double speed_fraction(int32_t speed_field)
{
	double percent = speed_field / Q16;
	return clamp01(percent / 100.0);
}

ViewMotion::ViewMotion(const description::ViewDescription &view)
	: limit_(description::zoom_limit(view)), dynamics_(view.dynamics),
	  latency_ns_(nanoseconds(view.dynamics.command_latency)),
	  report_delay_ns_(nanoseconds(view.dynamics.report_delay)),
	  truth_(Axis(axis_limits(view.pan_min, view.pan_max, view.pan_rate, view.dynamics.pan),
		      view.pan),
		 Axis(axis_limits(view.tilt_min, view.tilt_max, view.tilt_rate, view.dynamics.tilt),
		      view.tilt),
		 // Without a zoom range (L = 1) the zoom axis cannot leave s = 0.
		 Axis(axis_limits(0.0, limit_ > 1.0 ? 1.0 : 0.0, view.zoom_rate,
				  view.dynamics.zoom),
		      spaced_zoom_of(view.zoom_factor, limit_)))
{
	truth_.follow_zoom(*this);
	if (report_delay_ns_ > 0)
		reported_ = truth_;
}

bool ViewMotion::valid(const MoveCommand &command, std::string *error)
{
	const struct {
		const char *name;
		int32_t type;
	} types[] = {
		{ "pan", command.pan_type },
		{ "tilt", command.tilt_type },
		{ "zoom", command.zoom_type },
	};
	for (const auto &t : types) {
		if (const char *what = type_error(t.type)) {
			if (error)
				*error = std::string(t.name) + " move type "
					+ std::to_string(t.type) + " " + what;
			return false;
		}
	}
	return true;
}

bool ViewMotion::move(const MoveCommand &command, std::string *error)
{
	if (!valid(command, error))
		return false;
	const int64_t now = truth_.time;
	Event event { now + latency_ns_, now, false, command };
	truth_.schedule(event);
	truth_.run_due();
	if (reported_)
		reported_->schedule(event);
	return true;
}

void ViewMotion::halt()
{
	const int64_t now = truth_.time;
	Event event { now, now, true, {} };
	truth_.schedule(event);
	truth_.run_due();
	if (reported_)
		reported_->schedule(event);
}

void ViewMotion::advance(double seconds)
{
	const int64_t ns = seconds > 0.0 ? nanoseconds(seconds) : 0;
	if (ns <= 0)
		return;
	const int64_t now = truth_.time + ns;
	truth_.advance_to(now, *this);
	if (reported_ && now - report_delay_ns_ > reported_->time)
		reported_->advance_to(now - report_delay_ns_, *this);
}

void ViewMotion::Head::schedule(const Event &event)
{
	// In order of execution; events of the same time in the order they came.
	auto place = std::upper_bound(queue.begin(), queue.end(), event.at,
				      [](int64_t at, const Event &e) { return at < e.at; });
	queue.insert(place, event);
}

void ViewMotion::Head::execute(const Event &event)
{
	if (event.halt) {
		pan.halt();
		tilt.halt();
		zoom.halt();
		// What came before the head stuck is never executed.
		queue.erase(std::remove_if(queue.begin(), queue.end(),
					   [&](const Event &e) { return e.arrived <= event.at; }),
			    queue.end());
		return;
	}
	const MoveCommand &c = event.command;
	const double speed = speed_fraction(c.speed);
	auto apply = [speed](Axis &axis, int32_t value, int32_t type) {
		if (type == MOVE_ABS)
			axis.go_to(value / Q16, speed);
		else
			axis.run(value / Q16, speed);
	};
	apply(pan, c.pan, c.pan_type);
	apply(tilt, c.tilt, c.tilt_type);
	apply(zoom, c.zoom, c.zoom_type);
}

void ViewMotion::Head::run_due()
{
	while (!queue.empty() && queue.front().at <= time) {
		Event event = queue.front();
		queue.pop_front();
		execute(event);
	}
}

void ViewMotion::Head::follow_zoom(const ViewMotion &owner)
{
	if (!owner.dynamics_.rate_follows_zoom)
		return;
	const double scale = 1.0 / zoom_factor_of(zoom.position(), owner.limit_);
	pan.set_rate_scale(scale);
	tilt.set_rate_scale(scale);
}

void ViewMotion::Head::advance_to(int64_t t, const ViewMotion &owner)
{
	const bool follow = owner.dynamics_.rate_follows_zoom;
	while (time < t) {
		run_due();
		// The step ends at t, at the next queued event, or where the zoom-dependent
		// rate is next taken from the zoom.
		int64_t end = t;
		if (!queue.empty())
			end = std::min(end, queue.front().at);
		const int64_t rate_end = (rate_step + 1) * RATE_FOLLOWS_ZOOM_STEP_NS;
		if (follow)
			end = std::min(end, rate_end);
		const double seconds = static_cast<double>(end - time) / NS_PER_SECOND;
		pan.advance(seconds);
		tilt.advance(seconds);
		zoom.advance(seconds);
		time = end;
		if (follow && end == rate_end) {
			rate_step++;
			follow_zoom(owner);
		}
	}
	run_due();
}

double ViewMotion::zoom_factor() const
{
	return zoom_factor_of(truth_.zoom.position(), limit_);
}

PublishedPosition ViewMotion::published() const
{
	const Head &head = reported_ ? *reported_ : truth_;
	PublishedPosition p;
	p.pan_deg = static_cast<float>(head.pan.position() * 180.0);
	p.tilt_deg = static_cast<float>(head.tilt.position() * 180.0);
	p.zoom_quelm = 1 + static_cast<int32_t>(std::lround(head.zoom.position() * QUELM_STEPS));
	return p;
}

} // namespace vantrel::camsim
