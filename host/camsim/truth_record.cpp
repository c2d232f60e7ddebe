// truth_record.cpp - writes the ground truth of a run as JSON lines
#include "truth_record.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "whole_line.h"

namespace vantrel::camsim {

// Turns a run's setup and each state handed to write() into JSON lines and appends them to one
// file. open() has to succeed first; begin() then puts down the describing first line and write()
// adds the states, both through line(), which keeps the byte and line counts. A failed append
// closes the descriptor, so later calls do nothing until open() is called again.
bool TruthRecord::open(const std::string &path, std::string *error)
{
	close();
	// O_TRUNC has to go with written_ = 0 below: a cut line is removed by truncating to written_,
	// which must match the real file size.
	fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
	if (!fd_) {
		if (error)
			*error = path + ": " + std::strerror(errno);
		return false;
	}
	path_ = path;
	written_ = 0;
	lines_ = 0;
	failed_ = false;
	return true;
}

void TruthRecord::close()
{
	fd_.reset();
}

void TruthRecord::begin(const description::CameraDescription &camera, double clock_start_s,
			double rate_hz)
{
	std::string text = "{\"truth\":{\"clock_start\":" + scene::json_number(clock_start_s)
		+ ",\"rate\":" + scene::json_number(rate_hz) + "},\"views\":[";
	// The test on i puts a comma before every element but the first, so an empty list still gives
	// a valid "[]".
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
	if (!fd_)
		return;
	const std::string whole = text + "\n";
	// Written at once, for a reader that follows the file; a line cut short
	// is taken back, so the file ends whole.
	const LineWritten wrote = append_whole_line(fd_.get(), whole, written_);
	if (!wrote.ok) {
		std::fprintf(stderr,
			     "vantrel-camsim: cannot write the truth %s: %s%s; the truth stopped "
			     "after %" PRIu64 " lines, it ends with the last whole line\n",
			     path_.c_str(), std::strerror(wrote.reason),
			     wrote.cut_left ? " (and the cut line could not be taken back)" : "", lines_);
		failed_ = true;
		// Dropping the descriptor makes the message a one-time report, since the next line()
		// returns at its first test. failed_ outlives close(); a successful open() clears it.
		close();
		return;
	}
	// Counts the newline too: two lines of 10 characters make 22.
	written_ += static_cast<off_t>(whole.size());
	lines_++;
}

} // namespace vantrel::camsim
