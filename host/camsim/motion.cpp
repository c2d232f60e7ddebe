// motion.cpp - integration of the simulated head: targets, velocities and limits
#include "motion.h"

#include <algorithm>
#include <cmath>

namespace vantrel::camsim {

namespace {

constexpr double Q16 = 65536.0;

const char *type_error(int32_t type)
{
	return type == MOVE_ABS || type == MOVE_CONT ? nullptr : "is neither 1 (ABS) nor 3 (CONT)";
}

} // namespace

Axis::Axis(double min, double max, double rate, double position)
	: min_(min), max_(max), rate_(rate), position_(position), target_(position)
{
	position_ = clamp(position_);
	target_ = position_;
}

double Axis::clamp(double v) const
{
	return std::min(std::max(v, min_), max_);
}

void Axis::go_to(double target, double speed)
{
	absolute_ = true;
	target_ = clamp(target);
	speed_ = std::min(std::max(speed, 0.0), 1.0);
	run_value_ = 0.0;
}

void Axis::run(double value, double speed)
{
	absolute_ = false;
	run_value_ = std::min(std::max(value, -1.0), 1.0);
	speed_ = std::min(std::max(speed, 0.0), 1.0);
	target_ = position_;
}

double Axis::velocity() const
{
	if (!absolute_) {
		double v = run_value_ * speed_ * rate_;
		// Resting against a limit is no motion.
		if ((v > 0 && position_ >= max_) || (v < 0 && position_ <= min_))
			return 0.0;
		return v;
	}
	if (position_ == target_)
		return 0.0;
	double v = speed_ * rate_;
	return target_ > position_ ? v : -v;
}

void Axis::advance(double seconds)
{
	if (seconds <= 0.0)
		return;
	if (!absolute_) {
		position_ = clamp(position_ + run_value_ * speed_ * rate_ * seconds);
		return;
	}
	double step = speed_ * rate_ * seconds;
	double distance = target_ - position_;
	if (std::fabs(distance) <= step)
		position_ = target_;
	else
		position_ += distance > 0 ? step : -step;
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

double speed_fraction(int32_t speed_field)
{
	double percent = speed_field / Q16;
	return std::min(std::max(percent / 100.0, 0.0), 1.0);
}

ViewMotion::ViewMotion(const description::ViewDescription &view)
	: limit_(description::zoom_limit(view)),
	  pan_(view.pan_min, view.pan_max, view.pan_rate, view.pan),
	  tilt_(view.tilt_min, view.tilt_max, view.tilt_rate, view.tilt),
	  // Without a zoom range (L = 1) the zoom axis cannot leave s = 0.
	  zoom_(0.0, limit_ > 1.0 ? 1.0 : 0.0, view.zoom_rate,
		spaced_zoom_of(view.zoom_factor, limit_))
{ }

bool ViewMotion::move(const MoveCommand &command, std::string *error)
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

	double speed = speed_fraction(command.speed);
	auto apply = [speed](Axis &axis, int32_t value, int32_t type) {
		if (type == MOVE_ABS)
			axis.go_to(value / Q16, speed);
		else
			axis.run(value / Q16, speed);
	};
	apply(pan_, command.pan, command.pan_type);
	apply(tilt_, command.tilt, command.tilt_type);
	apply(zoom_, command.zoom, command.zoom_type);
	return true;
}

void ViewMotion::advance(double seconds)
{
	pan_.advance(seconds);
	tilt_.advance(seconds);
	zoom_.advance(seconds);
}

double ViewMotion::zoom_factor() const
{
	return zoom_factor_of(zoom_.position(), limit_);
}

PublishedPosition ViewMotion::published() const
{
	PublishedPosition p;
	p.pan_deg = static_cast<float>(pan_.position() * 180.0);
	p.tilt_deg = static_cast<float>(tilt_.position() * 180.0);
	p.zoom_quelm = 1 + static_cast<int32_t>(std::lround(zoom_.position() * 9998.0));
	return p;
}

} // namespace vantrel::camsim
