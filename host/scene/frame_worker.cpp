// frame_worker.cpp - the drawing thread: one renderer and encoder per view area and picture
// size, results to the main loop
#include "frame_worker.h"

#include <algorithm>
#include <cmath>

namespace vantrel::scene {

// The worker holds the lasting shared reference and results hold weak ones, so once the worker
// lets go of it a late result can no longer reach the callback.
struct FrameWorker::Inbox {
	Done done;
};

struct FrameWorker::Result {
	std::weak_ptr<Inbox> inbox;
	int32_t view;
	int32_t width;
	UniqueGBytes jpeg;
	double time_s;
	HeadPose head;
	std::string error;
};

FrameWorker::FrameWorker(const description::CameraDescription &camera, const Backdrop *backdrop,
			 Done done)
	: camera_(camera), backdrop_(backdrop), inbox_(std::make_shared<Inbox>()),
	  context_(g_main_context_ref_thread_default())
{
	inbox_->done = std::move(done);
	// Started last, when the callback and all members are in place, since run() uses them at once.
	thread_ = std::thread([this] { run(); });
}

FrameWorker::~FrameWorker()
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		stopping_ = true;
		pending_.clear();
	}
	wake_.notify_all();
	thread_.join();
	// Results already on their way find no inbox and are dropped.
	inbox_.reset();
}

void FrameWorker::request(int32_t view, PictureInput input, int32_t width)
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		pending_[{ view, width }] = std::move(input);
	}
	wake_.notify_one();
}

gboolean FrameWorker::deliver(gpointer data)
{
	auto *result = static_cast<Result *>(data);
	if (std::shared_ptr<Inbox> inbox = result->inbox.lock())
		inbox->done(result->view, result->width, std::move(result->jpeg), result->time_s,
			    result->head, result->error);
	return G_SOURCE_REMOVE;
}

void FrameWorker::run()
{
	// Made and used on this thread only: per view area and width, the view
	// described at that size (a renderer keeps a reference to it), its
	// renderer and encoder.
	struct Tools {
		std::unique_ptr<description::ViewDescription> view;
		std::unique_ptr<Renderer> renderer;
		std::unique_ptr<JpegEncoder> encoder;
		uint64_t used = 0;
	};
	// A page that is resized asks for one width after another: the sizes of a
	// view area not drawn for a while go.
	constexpr size_t SIZES_KEPT = 4;
	std::map<std::pair<int32_t, int32_t>, Tools> tools;
	uint64_t drawn = 0;
	std::weak_ptr<Inbox> inbox = inbox_;

	for (;;) {
		std::pair<int32_t, int32_t> key;
		PictureInput input;
		{
			std::unique_lock<std::mutex> lock(mutex_);
			wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
			if (stopping_)
				return;
			auto first = pending_.begin();
			key = first->first;
			input = std::move(first->second);
			pending_.erase(first);
		}

		const auto [view, width] = key;
		auto *result
			= new Result { inbox, view, width, nullptr, input.time_s, input.head, {} };
		const description::ViewDescription *description = camera_.find(view);
		if (!description) {
			result->error = "no view area " + std::to_string(view);
		} else if (width < 0 || width > description->stream_width) {
			result->error = "a picture " + std::to_string(width)
				+ " wide: at most the stream's width, "
				+ std::to_string(description->stream_width);
		} else {
			Tools &t = tools[key];
			if (!t.renderer) {
				t.view = std::make_unique<description::ViewDescription>(
					*description);
				if (width > 0) {
					t.view->stream_width = width;
					t.view->stream_height = std::max<int32_t>(
						1,
						static_cast<int32_t>(
							std::lround(static_cast<double>(width)
								    * description->stream_height
								    / description->stream_width)));
				}
				t.renderer = std::make_unique<Renderer>(*t.view, camera_.scene,
									backdrop_);
				t.encoder = std::make_unique<JpegEncoder>();
				size_t sizes = 0;
				auto oldest = tools.end();
				for (auto it = tools.begin(); it != tools.end(); ++it)
					if (it->first.first == view && it->first.second != width) {
						sizes++;
						if (oldest == tools.end()
						    || it->second.used < oldest->second.used)
							oldest = it;
					}
				if (sizes >= SIZES_KEPT)
					tools.erase(oldest);
			}
			t.used = ++drawn;
			result->jpeg = t.encoder->encode(t.renderer->draw(input), &result->error);
		}
		g_main_context_invoke_full(
			context_.get(), G_PRIORITY_DEFAULT, deliver, result,
			[](gpointer data) { delete static_cast<Result *>(data); });
	}
}

} // namespace vantrel::scene
