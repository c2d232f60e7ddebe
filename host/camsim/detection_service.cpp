// detection_service.cpp - org.vantrel.Simulator: the simulated analytics' detections on the bus
#include "detection_service.h"

#include <cstring>

namespace vantrel::camsim {

namespace {

constexpr const char *INTROSPECTION_XML
	= "<node>"
	  "  <interface name='org.vantrel.Simulator.Detections'>"
	  "    <method name='Get'>"
	  "      <arg type='i' name='view' direction='in'/>"
	  "      <arg type='x' name='picture' direction='out'/>"
	  "      <arg type='d' name='time' direction='out'/>"
	  "      <arg type='d' name='age' direction='out'/>"
	  "      <arg type='a(sdddd)' name='found' direction='out'/>"
	  "    </method>"
	  "  </interface>"
	  "</node>";

const services::InterfaceDescription interface(INTROSPECTION_XML);

} // namespace

DetectionService::DetectionService(Handler handler)
	: BusService(BUS_NAME), handler_(std::move(handler))
{ }

DetectionService::~DetectionService()
{
	stop();
}

bool DetectionService::register_objects(GDBusConnection *connection, std::string *error)
{
	return register_object(connection, OBJECT_PATH, interface, on_method_call,
			       &registration_id_, error);
}

void DetectionService::unregister_objects(GDBusConnection *connection)
{
	unregister_object(connection, &registration_id_);
}

void DetectionService::on_method_call(GDBusConnection *, const gchar *, const gchar *,
				      const gchar *, const gchar *method_name, GVariant *parameters,
				      GDBusMethodInvocation *invocation, gpointer user_data)
{
	auto *self = static_cast<DetectionService *>(user_data);
	// GDBus checked the method and its "(i)" argument against the interface.
	if (std::strcmp(method_name, "Get") != 0)
		return refuse_method(invocation, method_name);
	int32_t view = 0;
	g_variant_get(parameters, "(i)", &view);
	self->answer(invocation, self->handler_(view));
}

} // namespace vantrel::camsim
