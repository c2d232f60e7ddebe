// truth_record.h - the simulator's ground truth: where every object and every head is, each tick
//
// JSON lines, flushed at once. The first line describes the run:
//   {"truth":{"clock_start":S,"rate":R},"views":[{"view":1,"fov":[63,35.4],"stream":[640,360]}],
//    "objects":[{"name":"ball","size":[4,4],"colour":"#e03020"}]}
// (clock_start: the monotonic clock, in seconds, at the simulator's time 0);
// then one line per tick, as scene::to_json writes a SceneState.
//
// As the call record does: every line is written whole or not at all. The
// first write that fails (a full disk, say) is reported once on standard
// error; the truth then stops, ends with its last whole line, and failed() is
// true (the simulator ends with status 3).
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

#include "unique_fd.h"

#include "camera_description.h"
#include "scene_model.h"

namespace vantrel::camsim {

class TruthRecord
{
public:
	// Starts (or empties) the file at path. False, with a message, on failure.
	bool open(const std::string &path, std::string *error);
	bool is_open() const { return fd_.valid(); }
	void close();
	bool failed() const { return failed_; }

	void begin(const description::CameraDescription &camera, double clock_start_s,
		   double rate_hz);
	void write(const scene::SceneState &state);

private:
	void line(const std::string &text);

	UniqueFd fd_;
	std::string path_;
	off_t written_ = 0; // bytes of whole lines
	uint64_t lines_ = 0;
	bool failed_ = false;
};

} // namespace vantrel::camsim
