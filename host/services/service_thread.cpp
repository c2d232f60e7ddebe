// service_thread.cpp - the service thread's main loop and calls into it
#include "service_thread.h"

#include <condition_variable>
#include <mutex>

#include "bus_service.h"

namespace vantrel::services {

namespace {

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
	context_ = g_main_context_new();
	loop_ = g_main_loop_new(context_, FALSE);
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
	g_main_context_push_thread_default(context_);
	g_main_loop_run(loop_);
	for (int i = 0; i < MAX_DRAIN_ITERATIONS && g_main_context_pending(context_); ++i)
		g_main_context_iteration(context_, FALSE);
	g_main_context_pop_thread_default(context_);
}

void ServiceThread::stop()
{
	if (!thread_.joinable())
		return;
	g_main_loop_quit(loop_);
	thread_.join();
	g_main_loop_unref(loop_);
	loop_ = nullptr;
	g_main_context_unref(context_);
	context_ = nullptr;
}

bool ServiceThread::invoke(const std::function<void()> &fn)
{
	if (!thread_.joinable())
		return false;
	if (std::this_thread::get_id() == thread_.get_id()) {
		fn();
		return true;
	}

	Invocation invocation;
	invocation.fn = &fn;
	GSource *source = g_idle_source_new();
	g_source_set_priority(source, G_PRIORITY_DEFAULT);
	g_source_set_callback(source, run_invocation, &invocation, nullptr);
	g_source_attach(source, context_);
	g_source_unref(source);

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
	if (!invoke([&] { service.stop(); }))
		service.stop();
}

} // namespace vantrel::services
