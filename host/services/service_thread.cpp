// service_thread.cpp - the service thread's main loop and calls into it
#include "service_thread.h"

#include <condition_variable>
#include <mutex>

#include "bus_service.h"

namespace vantrel::services {

namespace {

// Runs a main context on a thread of its own and lets other threads run functions there. invoke()
// queues a function as a source on that context and blocks until it has run; start_service() and
// stop_service() go through it, so a service is started on the thread that iterates its context.
// start() proves the loop is turning with an empty invoke(), and stop() quits the loop, joins the
// thread and only then frees the context.
struct Invocation {
	const std::function<void()> *fn;
	std::mutex mutex;
	std::condition_variable done_changed;
	bool done = false;
};

gboolean run_invocation(gpointer user_data)
{
	auto *invocation = static_cast<Invocation *>(user_data);
	(*invocation->fn)();
	{
		std::lock_guard<std::mutex> lock(invocation->mutex);
		invocation->done = true;
	}
	invocation->done_changed.notify_all();
	return G_SOURCE_REMOVE;
}

// After the loop quits: what the services left behind (GDBus frees
// registrations and closes connections through idle callbacks).
constexpr int MAX_DRAIN_ITERATIONS = 1000;

} // namespace

ServiceThread::ServiceThread() = default;

ServiceThread::~ServiceThread()
{
	stop();
}

bool ServiceThread::start(std::string *error)
{
	if (running())
		return true;
	context_.reset(g_main_context_new());
	loop_.reset(g_main_loop_new(context_.get(), FALSE));
	// run() reads context_ and loop_ at once, so both must exist before the thread does.
	thread_ = std::thread(&ServiceThread::run, this);
	// Returns once the loop dispatches.
	if (!invoke([] {})) {
		if (error)
			*error = "the service thread did not start";
		return false;
	}
	return true;
}

void ServiceThread::run()
{
	GMainContext *context = context_.get();
	// BusService::start() takes the calling thread's default context, so this push is what ties
	// services to this loop.
	g_main_context_push_thread_default(context);
	g_main_loop_run(loop_.get());
	// Never blocks, and the cap ends the drain even if sources keep becoming ready.
	for (int i = 0; i < MAX_DRAIN_ITERATIONS && g_main_context_pending(context); ++i)
		g_main_context_iteration(context, FALSE);
	g_main_context_pop_thread_default(context);
}

void ServiceThread::stop()
{
	if (!thread_.joinable())
		return;
	// start() returned only after the loop had dispatched a call, so this quit cannot come before
	// g_main_loop_run() and be lost.
	g_main_loop_quit(loop_.get());
	thread_.join();
	loop_.reset();
	context_.reset();
}

bool ServiceThread::invoke(const std::function<void()> &fn)
{
	if (!thread_.joinable())
		return false;
	// On the service thread itself, queueing and waiting would deadlock, as the waiting thread is
	// the one that must run the source.
	if (std::this_thread::get_id() == thread_.get_id()) {
		fn();
		return true;
	}

	Invocation invocation;
	invocation.fn = &fn;
	{
		// The context runs it; the reference here goes at once.
		const GSourceRef source(g_idle_source_new());
		// Idle sources default to a lower priority and could be held back by steady bus traffic.
		g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
		g_source_set_callback(source.get(), run_invocation, &invocation, nullptr);
		g_source_attach(source.get(), context_.get());
	}

	std::unique_lock<std::mutex> lock(invocation.mutex);
	invocation.done_changed.wait(lock, [&] { return invocation.done; });
	return true;
}

bool ServiceThread::start_service(BusService &service, const std::string &address,
				  std::string *error)
{
	bool started = false;
	if (!invoke([&] { started = service.start(address, error); })) {
		if (error)
			*error = "the service thread does not run";
		return false;
	}
	return started;
}

void ServiceThread::stop_service(BusService &service)
{
	// With no thread left to run it, the service is stopped on the caller's thread.
	if (!invoke([&] { service.stop(); }))
		service.stop();
}

} // namespace vantrel::services
