// viewer.cpp - the camera's state at one moment, as its viewers read it
#include "viewer.h"

#include <utility>

namespace vantrel::camsim {

// Keeps the clock reading and heads of one moment and derives object poses and the full scene
// state from them on request. The scene is held by pointer, so it must outlive the Moment.
Moment::Moment(const description::SceneDescription &scene, double time_s,
	       std::chrono::steady_clock::time_point at, std::vector<HeadState> heads)
	: scene_(&scene), time_s_(time_s), at_(at), heads_(std::move(heads))
{ }

const std::vector<scene::ObjectPose> &Moment::objects() const
{
	if (!objects_)
		objects_ = scene::object_poses(*scene_, time_s_);
	return *objects_;
}

scene::SceneState Moment::scene_state() const
{
	const std::vector<scene::ObjectPose> &poses = objects();
	scene::SceneState state;
	state.time_s = time_s_;
	// Poses are matched to objects by index, so both lists must keep the same order and length.
	for (size_t i = 0; i < poses.size(); i++) {
		const description::ObjectDescription &o = scene_->objects[i];
		state.objects.push_back({ o.name, poses[i], description::present_at(o, time_s_),
					  scene::occluded(*scene_, poses[i]) });
	}
	for (const HeadState &head : heads_)
		state.views.push_back({ head.view->view, head.pose });
	return state;
}

} // namespace vantrel::camsim
