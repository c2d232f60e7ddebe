// pointing.cpp - the page's pointing in the units of a Move
#include "pointing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "motion.h"

namespace vantrel::camsim {

namespace {

constexpr int64_t ONE = 65536;

// A script's number as the module takes it into Q16.16: rounded, halves away from zero.
int32_t q16(double value)
{
	return static_cast<int32_t>(std::llround(value * 65536.0));
}

// Q16.16 quotient and product rounded as the module rounds them (halves away from zero).
int64_t q16_div(int64_t a, int64_t b)
{
	const int64_t half = (b < 0 ? -b : b) / 2;
	return (a * ONE + (a < 0 ? -half : half)) / b;
}

int64_t q16_mul(int64_t a, int64_t b)
{
	return (a * b + ONE / 2) >> 16;
}

// The spaced zoom the module sends for a zoom factor: s = L / (1 - L) * (1 - z) / z in its
// Q16.16 steps, L the zoom limit of the resolutions (max width over min width). The page's
// Move carries the same number as a script's, not one a unit of the last place apart.
int32_t spaced_zoom_q16(const description::ViewDescription &view, double zoom)
{
	const int64_t z = q16(zoom);
	if (view.min_width <= 0 || z == 0)
		return 0;
	const int64_t limit
		= q16_div(int64_t { view.max_width } * ONE, int64_t { view.min_width } * ONE);
	if (limit <= ONE)
		return 0;
	const int64_t s = q16_mul(q16_div(limit, ONE - limit), q16_div(ONE - z, z));
	return static_cast<int32_t>(std::max<int64_t>(s, 0));
}

} // namespace

services::MoveCommand point_command(const description::ViewDescription &view, double pan_deg,
				    double tilt_deg, double zoom, double speed)
{
	return { q16(pan_deg / 180.0), MOVE_ABS, q16(tilt_deg / 180.0), MOVE_ABS,
		 spaced_zoom_q16(view, zoom), MOVE_ABS,
		 // The speed a script gives, a fraction, in percent: the fraction rounded first.
		 q16(speed * view.max_speed_percent / 100.0) * 100 };
}

services::MoveCall move_call(const description::ViewDescription &view,
			     const services::MoveCommand &command, const std::string &client,
			     const std::string &sender)
{
	services::MoveCall call;
	call.object_path = services::CoordinatorService::object_path(view.view);
	call.view = view.view;
	call.client = client;
	call.values = services::encode_move(command);
	call.command = command;
	call.sender = sender;
	call.time = std::chrono::steady_clock::now();
	return call;
}

} // namespace vantrel::camsim
