// analytics.cpp - seeded detections of the scene's objects, delayed, answered over the bus
#include "analytics.h"

#include <chrono>

#include <glib.h>

namespace vantrel::camsim {

// Turns the scene's objects into per-view detection frames and serves them late, as a slow
// detector would. An accepted tick detects and numbers each head's frame, then keeps one copy as
// the latest picture and queues another for delayed reading. Bus calls read only the delayed side,
// by the camera's clock.
Analytics::Analytics(Camera &camera)
	: camera_(camera), description_(camera.description()),
	  service_([this](int32_t view) { return on_detections(view); }),
	  schedule_(description_.scene.detection_rate_hz)
{
	for (const description::ViewDescription &v : description_.views) {
		delays_.emplace(v.view,
				scene::DetectionDelay(description_.scene.detection_latency_s));
		numbers_.emplace(v.view, scene::TrackNumbers(description_.scene.track_memory_s));
	}
}

bool Analytics::tick_due(double time_s)
{
	// Kept for the tick() that follows, which stamps its frames with this number; a negative one
	// means no picture is due.
	picture_ = schedule_.due(time_s);
	return picture_ >= 0;
}

void Analytics::tick(const Moment &moment)
{
	for (const HeadState &head : moment.heads()) {
		scene::DetectionFrame frame = scene::detect(description_.scene, *head.view,
							    head.pose, moment.objects(), picture_,
							    moment.time_s());
		numbers_.at(head.view->view).assign(&frame);
		// Copied before the move below empties the frame, and after numbering so that both copies
		// carry the same tracks.
		taken_[head.view->view] = frame;
		delays_.at(head.view->view).push(std::move(frame));
	}
}

const scene::DetectionFrame *Analytics::taken(int32_t view, double time_s) const
{
	auto it = taken_.find(view);
	// Exact equality, so a picture from an earlier tick is not passed off as this one's.
	return it != taken_.end() && it->second.time_s == time_s ? &it->second : nullptr;
}

const scene::DetectionFrame *Analytics::current(int32_t view, double time_s)
{
	auto it = delays_.find(view);
	return it == delays_.end() ? nullptr : &it->second.current(time_s);
}

services::Reply Analytics::on_detections(int32_t view)
{
	auto it = delays_.find(view);
	if (it == delays_.end())
		return services::Reply::error(services::INVALID_ARGS_ERROR,
					      "No view area " + std::to_string(view));
	double now = camera_.scene_time(std::chrono::steady_clock::now());
	const scene::DetectionFrame &frame = it->second.current(now);
	GVariantBuilder found;
	g_variant_builder_init(&found, G_VARIANT_TYPE("a(usdddd)"));
	// As a camera's analytics: a track number and a class, not the object's name.
	for (const scene::Detection &d : frame.detections)
		g_variant_builder_add(&found, "(usdddd)", d.track, d.kind.c_str(), d.box.x,
				      d.box.y, d.box.w, d.box.h);
	// A negative index marks a frame without a picture, whose age is given as 0; otherwise now
	// 12.5 and picture time 12.25 give 0.25.
	double age = frame.index < 0 ? 0.0 : now - frame.time_s;
	// g_variant_new() consumes the builder, so it needs no clearing here.
	return services::Reply::value(g_variant_new(
		"(xdda(usdddd))", static_cast<gint64>(frame.index), frame.time_s, age, &found));
}

} // namespace vantrel::camsim
