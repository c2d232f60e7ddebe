// streamer_service.cpp - GetWidthHeight answered as each test or the simulator sets it
#include "streamer_service.h"

#include <cstring>
#include <utility>

namespace vantrel::services {

namespace {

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

StreamerVideoService::StreamerVideoService() : RecordingService(BUS_NAME), reply_(size(640, 360))
{ }

StreamerVideoService::~StreamerVideoService()
{
	stop();
}

Reply StreamerVideoService::size(int32_t width, int32_t height)
{
	return Reply::value(g_variant_new("(ii)", width, height));
}

void StreamerVideoService::set_reply(const Reply &reply)
{
	std::lock_guard<std::mutex> lock(mutex_);
	reply_ = reply;
}

bool StreamerVideoService::register_objects(GDBusConnection *connection, std::string *error)
{
	return register_object(connection, OBJECT_PATH, interface, on_method_call,
			       &registration_id_, error);
}

void StreamerVideoService::unregister_objects(GDBusConnection *connection)
{
	unregister_object(connection, &registration_id_);
}

void StreamerVideoService::on_method_call(GDBusConnection *, const gchar *sender, const gchar *,
					  const gchar *, const gchar *method_name,
					  GVariant *parameters, GDBusMethodInvocation *invocation,
					  gpointer user_data)
{
	auto *self = static_cast<StreamerVideoService *>(user_data);
	// GDBus checked the method and its "(ss)" arguments against the interface.
	if (std::strcmp(method_name, "GetWidthHeight") != 0)
		return refuse_method(invocation, method_name);

	const gchar *stream_path = nullptr;
	const gchar *options = nullptr;
	g_variant_get(parameters, "(&s&s)", &stream_path, &options);

	VideoCall call { stream_path, options, sender ? sender : "",
			 std::chrono::steady_clock::now() };

	self->record_and_answer(invocation, call, [&](Reply *reply) {
		*reply = self->reply_;
		return true;
	});
}

} // namespace vantrel::services
