// frame_worker.h - draws and encodes pictures on a thread of its own, off the main loop
//
// The main loop hands in what a picture shows (plain values) and gets the
// JPEG back on its own context; drawing and encoding never hold up the
// simulator's tick, its bus services or the HTTP clients. Each view area has
// one request slot per picture size: a request made while one is waiting
// replaces it.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "render.h"

namespace vantrel::scene {

class FrameWorker
{
public:
	// Called on the context that was the thread default when the worker was
	// made, with the JPEG (null, with a message, when encoding failed), the
	// width asked for, the time of the scene it shows and the pose of the
	// head it was drawn at.
	using Done
		= std::function<void(int32_t view, int32_t width, UniqueGBytes jpeg, double time_s,
				     const HeadPose &head, const std::string &error)>;

	// camera (and backdrop, when not null) must outlive the worker.
	FrameWorker(const description::CameraDescription &camera, const Backdrop *backdrop,
		    Done done);
	~FrameWorker(); // waits for the picture being drawn; drops what waits

	FrameWorker(const FrameWorker &) = delete;
	FrameWorker &operator=(const FrameWorker &) = delete;

	// The view area must be described and its stream size drawable. width 0
	// is the stream's size; another width (1 to the stream's) draws the
	// picture that wide, its height in the stream's proportion, the same
	// window of the scene and its texts sized to the picture.
	void request(int32_t view, PictureInput input, int32_t width = 0);

private:
	struct Inbox;
	struct Result;

	void run();
	static gboolean deliver(gpointer data);

	const description::CameraDescription &camera_;
	const Backdrop *backdrop_;
	std::shared_ptr<Inbox> inbox_; // the main context's side; gone with the worker
	UniqueGMainContext context_;

	std::mutex mutex_;
	std::condition_variable wake_;
	std::map<std::pair<int32_t, int32_t>, PictureInput> pending_; // by view and width
	bool stopping_ = false;
	std::thread thread_;
};

} // namespace vantrel::scene
