// streamer_service.cpp - GetWidthHeight answered as each test or the simulator sets it
#include "streamer_service.h"

#include <cstring>
#include <utility>

namespace vantrel::services {

namespace {

// The argument types here must agree with the format strings below: the two 's' inputs are
// unpacked with "(&s&s)", the two 'i' outputs built with "(ii)".
constexpr const char *INTROSPECTION_XML = "<node>"
					  "  <interface name='com.vorlin.Streamer.Video'>"
					  "    <method name='GetWidthHeight'>"
					  "      <arg type='s' name='stream' direction='in'/>"
					  "      <arg type='s' name='options' direction='in'/>"
					  "      <arg type='i' name='width' direction='out'/>"
					  "      <arg type='i' name='height' direction='out'/>"
					  "    </method>"
					  "  </interface>"
					  "</node>";

const InterfaceDescription interface(INTROSPECTION_XML);

} // namespace

StreamerVideoService::StreamerVideoService()
	: RecordingService(BUS_NAME, OBJECT_PATH, interface), reply_(size(640, 360))
{ }

StreamerVideoService::~StreamerVideoService()
{
	// Has to run here, while reply_ and this class's method_call() still exist; both are gone by
	// the time the base destructor runs.
	stop();
}

Reply StreamerVideoService::size(int32_t width, int32_t height)
{
	return Reply::value(g_variant_new("(ii)", width, height));
}

void StreamerVideoService::set_reply(const Reply &reply)
{
	// A test may set the reply from its own thread while another dispatches calls.
	std::lock_guard<std::mutex> lock(mutex_);
	reply_ = reply;
}

void StreamerVideoService::method_call(const gchar *sender, const gchar *method_name,
				       GVariant *parameters, GDBusMethodInvocation *invocation)
{
	// GDBus checked the method and its "(ss)" arguments against the interface.
	if (std::strcmp(method_name, "GetWidthHeight") != 0)
		return refuse_method(invocation, method_name);

	const gchar *stream_path = nullptr;
	const gchar *options = nullptr;
	// "&s" borrows: both pointers lead into parameters and must not be freed; VideoCall copies the
	// text.
	g_variant_get(parameters, "(&s&s)", &stream_path, &options);

	// GDBus gives a null sender on a connection without a message bus, and std::string cannot be
	// built from null.
	VideoCall call { stream_path, options, sender ? sender : "",
			 std::chrono::steady_clock::now() };

	record_and_answer(invocation, call, [&](Reply *reply) {
		*reply = reply_;
		return true;
	});
}

} // namespace vantrel::services
