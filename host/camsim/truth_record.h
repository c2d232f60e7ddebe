// truth_record.h - the simulator's ground truth: where every object and every head is, each tick
//
// JSON lines, flushed at once. The first line describes the run:
//   {"truth":{"clock_start":S,"rate":R},"views":[{"view":1,"fov":[63,35.4],"stream":[640,360]}],
//    "objects":[{"name":"ball","size":[4,4],"colour":"#e03020"}]}
// (clock_start: the monotonic clock, in seconds, at the simulator's time 0);
// then one line per tick, as scene::to_json writes a SceneState.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "camera_description.h"
#include "scene_model.h"

namespace vantrel::camsim {

class TruthRecord
{
public:
	// Starts (or empties) the file at path. False, with a message, on failure.
	bool open(const std::string &path, std::string *error);
	bool is_open() const { return file_ != nullptr; }
	void close();

	void begin(const description::CameraDescription &camera, double clock_start_s,
		   double rate_hz);
	void write(const scene::SceneState &state);

private:
	void line(const std::string &text);

	struct Closer {
		void operator()(std::FILE *file) const { std::fclose(file); }
	};
	std::unique_ptr<std::FILE, Closer> file_;
};

} // namespace vantrel::camsim
