// streamer_service.h - the streamer's video service: GetWidthHeight(ss) -> (ii)
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "recording_service.h"

namespace vantrel::services {

// One GetWidthHeight call as it arrived.
struct VideoCall {
	std::string stream_path; // first argument, e.g. "/vorlin-cgi/mjpg/video.cgi"
	std::string options;     // second argument, e.g. "camera=1"
	std::string sender;      // unique name of the caller
	std::chrono::steady_clock::time_point time;
};

class StreamerVideoService : public RecordingService<VideoCall>
{
public:
	static constexpr const char *BUS_NAME = "com.vorlin.Streamer";
	static constexpr const char *OBJECT_PATH = "/com/vorlin/Streamer/Video";
	static constexpr const char *INTERFACE = "com.vorlin.Streamer.Video";

	StreamerVideoService();
	~StreamerVideoService() override;

	// The normal answer: "(ii)" width and height.
	static Reply size(int32_t width, int32_t height);

	// What every call answers when no handler is set; size(640, 360) at first.
	// A handler (set_handler()) decides the answer of each call instead.
	void set_reply(const Reply &reply);

private:
	void method_call(const gchar *sender, const gchar *method_name, GVariant *parameters,
			 GDBusMethodInvocation *invocation) override;

	Reply reply_;
};

} // namespace vantrel::services
