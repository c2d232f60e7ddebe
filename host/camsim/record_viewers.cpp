// record_viewers.cpp - what the call record and the ground truth write of the camera, and when
#include "record_viewers.h"

#include <cinttypes>
#include <cstdio>

namespace vantrel::camsim {

// A failed write only ends up on standard error: nothing is returned to the camera, so its answer
// to the caller stands either way.
void CallRecordViewer::call_seen(const SeenCall &call)
{
	std::string error;
	if (record_.write(call.time, call.method, call.path, call.sender, call.args, call.extra,
			  call.reply, call.error_name, call.error_message, &error))
		return;
	std::fprintf(stderr,
		     "vantrel-camsim: cannot write the record %s; recording stopped after %" PRIu64
		     " calls, the record ends with the last whole line\n",
		     error.c_str(), record_.lines());
}

// Simulator::start calls this once the first positions are published and before its tick source
// exists, so this line precedes every tick's.
void TruthViewer::begin(double clock_start_s, double rate_hz)
{
	truth_.begin(camera_, clock_start_s, rate_hz);
}

void TruthViewer::tick(const Moment &moment)
{
	scene::SceneState state = moment.scene_state();
	// Without analytics each view keeps the picture scene_state() gave it. Viewers are told in the
	// order attached, so the analytics must be attached first.
	if (analytics_)
		for (scene::ViewState &v : state.views)
			v.picture = analytics_->taken(v.view, moment.time_s());
	truth_.write(state);
}

} // namespace vantrel::camsim
