// service_thread.h - a thread with its own GMainContext that runs bus services
//
// Tests and benchmarks call the module synchronously on their own thread, so
// the services that answer it must be dispatched elsewhere: here, on a thread
// whose default main context is private to it.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include <gio/gio.h>

#include "glib_ptr.h"

namespace vantrel::services {

class BusService;

class ServiceThread
{
public:
	ServiceThread();
	~ServiceThread(); // stop()

	ServiceThread(const ServiceThread &) = delete;
	ServiceThread &operator=(const ServiceThread &) = delete;

	// Starts the thread and returns once its main loop runs.
	bool start(std::string *error = nullptr);

	// Quits the loop, dispatches what is still pending on the context and
	// joins. Stop the services first (stop_service).
	void stop();

	bool running() const { return thread_.joinable(); }
	GMainContext *context() const { return context_.get(); }

	// Runs fn on the thread and waits for it; inline when called on the thread
	// itself. False (fn not run) when the thread does not run.
	bool invoke(const std::function<void()> &fn);

	// service.start(address) / service.stop() on this thread.
	bool start_service(BusService &service, const std::string &address, std::string *error);
	void stop_service(BusService &service);

private:
	void run();

	UniqueGMainContext context_;
	UniqueGMainLoop loop_;
	std::thread thread_;
};

} // namespace vantrel::services
