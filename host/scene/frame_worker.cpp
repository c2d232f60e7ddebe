// frame_worker.cpp - the drawing thread: one renderer and encoder per view area, results to the
// main loop
#include "frame_worker.h"

namespace vantrel::scene {

// The worker holds the lasting shared reference and results hold weak ones, so once the worker
// lets go of it a late result can no longer reach the callback.
struct FrameWorker::Inbox {
	Done done;
};

struct FrameWorker::Result {
	std::weak_ptr<Inbox> inbox;
	int32_t view;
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

void FrameWorker::request(int32_t view, PictureInput input)
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		// Keyed by view area: three requests for view 1 during one drawing leave a single entry,
		// the newest.
		pending_[view] = std::move(input);
	}
	wake_.notify_one();
}

gboolean FrameWorker::deliver(gpointer data)
{
	auto *result = static_cast<Result *>(data);
	// The locked pointer keeps the callback's holder alive until done returns.
	if (std::shared_ptr<Inbox> inbox = result->inbox.lock())
		inbox->done(result->view, std::move(result->jpeg), result->time_s, result->head,
			    result->error);
	return G_SOURCE_REMOVE;
}

void FrameWorker::run()
{
	// Made and used on this thread only.
	std::map<int32_t, std::pair<std::unique_ptr<Renderer>, std::unique_ptr<JpegEncoder>>> tools;
	std::weak_ptr<Inbox> inbox = inbox_;

	for (;;) {
		int32_t view;
		PictureInput input;
		{
			std::unique_lock<std::mutex> lock(mutex_);
			wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
			if (stopping_)
				return;
			// The lowest view number goes first. The entry is moved out under the lock, and
			// drawing happens after it is released so that request() need not wait.
			auto first = pending_.begin();
			view = first->first;
			input = std::move(first->second);
			pending_.erase(first);
		}

		auto *result = new Result { inbox, view, nullptr, input.time_s, input.head, {} };
		const description::ViewDescription *description = camera_.find(view);
		if (!description) {
			result->error = "no view area " + std::to_string(view);
		} else {
			// Made at a view's first picture and kept for its later ones.
			auto &[renderer, encoder] = tools[view];
			if (!renderer) {
				renderer = std::make_unique<Renderer>(*description, camera_.scene,
								      backdrop_);
				encoder = std::make_unique<JpegEncoder>();
			}
			result->jpeg = encoder->encode(renderer->draw(input), &result->error);
		}
		// Ownership of result passes to the context, whose destroy function frees it whether or
		// not deliver() found an inbox.
		g_main_context_invoke_full(
			context_.get(), G_PRIORITY_DEFAULT, deliver, result,
			[](gpointer data) { delete static_cast<Result *>(data); });
	}
}

} // namespace vantrel::scene
