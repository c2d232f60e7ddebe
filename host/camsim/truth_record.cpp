// truth_record.cpp - writes the ground truth of a run as JSON lines
#include "truth_record.h"

#include <cerrno>
#include <cstring>

namespace vantrel::camsim {

bool TruthRecord::open(const std::string &path, std::string *error)
{
	file_.reset(std::fopen(path.c_str(), "w"));
	if (!file_ && error)
		*error = path + ": " + std::strerror(errno);
	return file_ != nullptr;
}

void TruthRecord::close()
{
	file_.reset();
}

void TruthRecord::begin(const description::CameraDescription &camera, double clock_start_s,
			double rate_hz)
{
	std::string text = "{\"truth\":{\"clock_start\":" + scene::json_number(clock_start_s)
		+ ",\"rate\":" + scene::json_number(rate_hz) + "},\"views\":[";
	for (size_t i = 0; i < camera.views.size(); i++) {
		const description::ViewDescription &v = camera.views[i];
		text += (i ? ",{\"view\":" : "{\"view\":") + std::to_string(v.view)
			+ ",\"fov\":" + scene::json_pair(v.fov_h_deg, v.fov_v_deg) + ",\"stream\":["
			+ std::to_string(v.stream_width) + "," + std::to_string(v.stream_height)
			+ "]}";
	}
	text += "],\"objects\":[";
	for (size_t i = 0; i < camera.scene.objects.size(); i++) {
		const description::ObjectDescription &o = camera.scene.objects[i];
		text += (i ? ",{\"name\":" : "{\"name\":") + scene::json_string(o.name)
			+ ",\"size\":" + scene::json_pair(o.width_deg, o.height_deg)
			+ ",\"colour\":" + scene::json_colour(o.colour) + ",\"class\":"
			+ scene::json_string(o.kind) + "}";
	}
	text += "],\"occluders\":[";
	for (size_t i = 0; i < camera.scene.occluders.size(); i++) {
		const description::OccluderDescription &o = camera.scene.occluders[i];
		text += (i ? ",{\"name\":" : "{\"name\":") + scene::json_string(o.name)
			+ ",\"pan\":" + scene::json_pair(o.pan_min, o.pan_max)
			+ ",\"tilt\":" + scene::json_pair(o.tilt_min, o.tilt_max) + "}";
	}
	line(text + "]}");
}

void TruthRecord::write(const scene::SceneState &state)
{
	line(scene::to_json(state));
}

void TruthRecord::line(const std::string &text)
{
	if (!file_)
		return;
	std::fputs(text.c_str(), file_.get());
	std::fputc('\n', file_.get());
	std::fflush(file_.get());
}

} // namespace vantrel::camsim
