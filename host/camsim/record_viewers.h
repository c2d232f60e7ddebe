// record_viewers.h - the call record and the ground truth as viewers of the camera
#pragma once

#include "analytics.h"
#include "call_record.h"
#include "camera_description.h"
#include "truth_record.h"
#include "viewer.h"

namespace vantrel::camsim {

// Writes every call the camera answered into record (when open); says once on
// standard error when a write fails and the record stops.
class CallRecordViewer final : public Viewer
{
public:
	explicit CallRecordViewer(CallRecord &record) : record_(record) { }
	void call_seen(const SeenCall &call) override;

private:
	CallRecord &record_;
};

// Writes the run's first line at the start, then where everything is at every tick,
// with the pictures the analytics took at it (when given one, told of ticks before).
class TruthViewer final : public Viewer
{
public:
	TruthViewer(TruthRecord &truth, const description::CameraDescription &camera,
		    const Analytics *analytics = nullptr)
		: truth_(truth), camera_(camera), analytics_(analytics)
	{ }
	void begin(double clock_start_s, double rate_hz) override;
	bool tick_due(double) override { return true; }
	void tick(const Moment &moment) override;

private:
	TruthRecord &truth_;
	const description::CameraDescription &camera_;
	const Analytics *analytics_;
};

} // namespace vantrel::camsim
