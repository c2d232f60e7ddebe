// recording_service.h - a bus service that records every call it receives and lets a handler answer
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bus_service.h"

namespace vantrel::services {

// Calls are recorded in the order they arrive. The service decides under its
// lock what a call answers; a handler, when set, may then answer it instead.
template <typename Call> class RecordingService : public BusService
{
public:
	using Handler = std::function<Reply(const Call &)>;

	// Decides the answer of each call the service passes on (called on the
	// service's context, without locks held); an empty function clears it.
	void set_handler(Handler handler)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		handler_ = std::move(handler);
	}

	std::vector<Call> calls() const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return calls_;
	}

	size_t call_count() const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return calls_.size();
	}

	void clear_calls()
	{
		std::lock_guard<std::mutex> lock(mutex_);
		calls_.clear();
	}

	// Waits until at least count calls were recorded since the last clear.
	bool wait_for_calls(size_t count, std::chrono::milliseconds timeout) const
	{
		std::unique_lock<std::mutex> lock(mutex_);
		return recorded_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
	}

protected:
	explicit RecordingService(std::string bus_name) : BusService(std::move(bus_name)) { }
	RecordingService(std::string bus_name, const char *object_path,
			 const InterfaceDescription &interface)
		: BusService(std::move(bus_name), object_path, interface)
	{ }

	// Records call, then answers the invocation. decide(&reply) runs with
	// mutex_ held, in the same step as the recording, so whoever sees the call
	// recorded sees it decided; it sets the reply and returns true to pass the
	// call on to the handler, if there is one.
	template <typename Decide>
	void record_and_answer(GDBusMethodInvocation *invocation, const Call &call, Decide decide)
	{
		Reply reply = Reply::value();
		Handler handler;
		{
			std::lock_guard<std::mutex> lock(mutex_);
			calls_.push_back(call);
			if (decide(&reply))
				handler = handler_;
		}
		recorded_.notify_all();

		if (handler)
			reply = handler(call);
		answer(invocation, reply);
	}

	// Guards the recorded calls, the handler and the subclass's settings.
	mutable std::mutex mutex_;

private:
	mutable std::condition_variable recorded_;
	Handler handler_;
	std::vector<Call> calls_;
};

} // namespace vantrel::services
