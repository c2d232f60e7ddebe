// simulator_page.cpp - what the simulator shows on its live page, and the page's pointing as a Move
#include "simulator.h"

#include "pointing.h"

#include <cmath>

namespace vantrel::camsim {

#if VANTREL_HTTP

namespace {

double seconds_of(std::chrono::steady_clock::time_point t)
{
	return std::chrono::duration<double>(t.time_since_epoch()).count();
}

} // namespace

// Both callbacks capture this, so the page must not call them once the simulator is gone. The rate
// is worked back from the period: 40000 us gives 25 Hz.
void Simulator::attach_page(scene::HttpServer &http)
{
	page_ = std::make_unique<scene::PageServer>(
		camera_, scene_options_.backdrop, 1e6 / period_us_, scene_options_.pictures.fps,
		[this] {
			const auto now = std::chrono::steady_clock::now();
			return live_state(state_now(), now);
		},
		[this](const scene::PointRequest &request, std::string *error) {
			return point_from_page(request, error);
		});
	page_->attach(http);
}

bool Simulator::page_due()
{
	return page_ && page_->state_due();
}

void Simulator::show_on_page(const scene::SceneState &state,
			     std::chrono::steady_clock::time_point at)
{
	if (page_)
		page_->publish(live_state(state, at));
}

void Simulator::show_call_on_page(std::chrono::steady_clock::time_point time,
				  const std::string &method, const std::string &path,
				  const std::string &sender, const std::string &args,
				  const std::string &extra, const std::string &reply,
				  const services::Reply &answer)
{
	if (page_)
		page_->add_call(call_json(scene_time(time), method, path, sender, args, extra,
					  reply, answer.error_name, answer.error_message));
}

// Joins the given truth with the heads as they stand when this runs; it advances no head, so the
// caller must have brought them up to the same moment. If that moment was 0.2 s ago and the wall
// clock reads 1000.0, wall_s becomes 999.8.
scene::LiveState Simulator::live_state(scene::SceneState truth,
				       std::chrono::steady_clock::time_point at) const
{
	scene::LiveState live;
	live.truth = std::move(truth);
	live.monotonic_s = seconds_of(at);
	// The wall clock of the same moment: now, less what passed since.
	live.wall_s = g_get_real_time() / 1e6
		- (seconds_of(std::chrono::steady_clock::now()) - live.monotonic_s);
	for (const auto &[number, head] : heads_) {
		// Taken from the motion itself, not from in_store, so it can be ahead of what the group
		// store holds. The zoom goes from quelm to spaced zoom to a factor, using this view's own
		// limit.
		const PublishedPosition p = head.motion.published();
		const ViewMotion &m = head.motion;
		live.heads.push_back(
			{ number, p.pan_deg, p.tilt_deg,
			  zoom_factor_of(spaced_zoom_of_quelm(p.zoom_quelm), m.zoom_limit()),
			  m.pan_axis().velocity() != 0.0 || m.tilt_axis().velocity() != 0.0
				  || m.zoom_axis().velocity() != 0.0 });
	}
	return live;
}

// Going through on_move gives a click the same checks, faults and call record as a Move from the
// bus. A dropped or stuck Move therefore returns true, since its reply is no error. An unknown
// view is refused here and leaves no record. error is written unchecked, so it must not be null.
bool Simulator::point_from_page(const scene::PointRequest &request, std::string *error)
{
	const auto head = heads_.find(request.view);
	if (head == heads_.end()) {
		*error = "no view area " + std::to_string(request.view);
		return false;
	}
	// The Move a script sends for the same point through the module.
	const description::ViewDescription &view = *head->second.view;
	// With no speed given, point_command uses the view's highest. A pan of 90 degrees becomes 90 /
	// 180 = 0.5, sent as 32768.
	const services::Reply reply = on_move(move_call(
		view, point_command(view, request.pan_deg, request.tilt_deg, request.zoom),
		"vantrel-camsim page", request.sender));
	if (reply.kind == services::Reply::Kind::Error) {
		*error = reply.error_message;
		return false;
	}
	return true;
}

#else

bool Simulator::page_due()
{
	return false;
}

void Simulator::show_on_page(const scene::SceneState &, std::chrono::steady_clock::time_point)
{ }

void Simulator::show_call_on_page(std::chrono::steady_clock::time_point, const std::string &,
				  const std::string &, const std::string &, const std::string &,
				  const std::string &, const std::string &, const services::Reply &)
{ }

#endif

} // namespace vantrel::camsim
