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

GDBusInterfaceInfo *interface_info()
{
	// Parsed once and kept for the process.
	static GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(INTROSPECTION_XML, nullptr);
	return node->interfaces[0];
}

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
	static const GDBusInterfaceVTable vtable
		= { on_method_call, nullptr, nullptr, { nullptr } };
	GError *gerror = nullptr;
	registration_id_ = g_dbus_connection_register_object(
		connection, OBJECT_PATH, interface_info(), &vtable, this, nullptr, &gerror);
	return registered(registration_id_, OBJECT_PATH, gerror, error);
}

void DetectionService::unregister_objects(GDBusConnection *connection)
{
	if (registration_id_)
		g_dbus_connection_unregister_object(connection, registration_id_);
	registration_id_ = 0;
}

void DetectionService::on_method_call(GDBusConnection *, const gchar *, const gchar *,
				      const gchar *, const gchar *method_name, GVariant *parameters,
				      GDBusMethodInvocation *invocation, gpointer user_data)
{
	auto *self = static_cast<DetectionService *>(user_data);
	// GDBus checked the method and its "(i)" argument against the interface.
	if (std::strcmp(method_name, "Get") != 0) {
		g_dbus_method_invocation_return_dbus_error(
			invocation, "org.freedesktop.DBus.Error.UnknownMethod", method_name);
		return;
	}
	int32_t view = 0;
	g_variant_get(parameters, "(i)", &view);
	self->answer(invocation, self->handler_(view));
}

} // namespace vantrel::camsim
