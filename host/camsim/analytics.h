// analytics.h - the simulated camera's object analytics: detections at their rate, on the bus
//
// A viewer of the camera: at each analysed picture's tick it detects the
// scene's objects in every view area's window, numbers their tracks, holds
// them back by the analytics' latency, and answers the detection service's Get
// with the frame due now.
#pragma once

#include <cstdint>
#include <map>

#include "camera_description.h"
#include "detection_service.h"
#include "scene_model.h"
#include "viewer.h"

namespace vantrel::camsim {

class Analytics final : public Viewer
{
public:
	explicit Analytics(Camera &camera);

	// The bus service to serve with the camera's (Simulator::serve).
	DetectionService &service() { return service_; }

	bool tick_due(double time_s) override;
	void tick(const Moment &moment) override;

	// The answer to a Get for view.
	services::Reply on_detections(int32_t view);
	// What a Get for view would answer at time_s (the camera's clock); null for
	// a view area the camera does not have.
	const scene::DetectionFrame *current(int32_t view, double time_s);
	// The picture of view taken at time_s (this tick's), with its track numbers and
	// objects, for the ground truth; null when none was.
	const scene::DetectionFrame *taken(int32_t view, double time_s) const;

private:
	Camera &camera_;
	const description::CameraDescription &description_;
	DetectionService service_;
	scene::FrameSchedule schedule_;
	std::map<int32_t, scene::DetectionDelay> delays_;
	std::map<int32_t, scene::TrackNumbers> numbers_;
	std::map<int32_t, scene::DetectionFrame> taken_; // each view area's latest picture
	int64_t picture_ = -1; // the picture this tick analyses
};

} // namespace vantrel::camsim
