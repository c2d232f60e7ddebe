// detection_service.cpp - org.vantrel.Simulator: the simulated analytics' detections on the bus
#include "detection_service.h"

#include <cstring>

namespace vantrel::camsim {

namespace {

// Offers one bus method, Get, under the name and path from the header. GDBus checks calls against
// this XML; method_call() then takes out the view number, and the handler given at construction
// makes the reply.
constexpr const char *INTROSPECTION_XML
	= "<node>"
	  "  <interface name='org.vantrel.Simulator.Detections'>"
	  "    <method name='Get'>"
	  "      <arg type='i' name='view' direction='in'/>"
	  "      <arg type='x' name='picture' direction='out'/>"
	  "      <arg type='d' name='time' direction='out'/>"
	  "      <arg type='d' name='age' direction='out'/>"
	  "      <arg type='a(usdddd)' name='found' direction='out'/>"
	  "    </method>"
	  "  </interface>"
	  "</node>";

const services::InterfaceDescription interface(INTROSPECTION_XML);

} // namespace

DetectionService::DetectionService(Handler handler)
	: BusService(BUS_NAME, OBJECT_PATH, interface), handler_(std::move(handler))
{ }

DetectionService::~DetectionService()
{
	// Needed here, while handler_ still exists: the base destructor runs after the members are
	// gone, too late to end calls that use it.
	stop();
}

void DetectionService::method_call(const gchar *, const gchar *method_name, GVariant *parameters,
				   GDBusMethodInvocation *invocation)
{
	// GDBus checked the method and its "(i)" argument against the interface.
	if (std::strcmp(method_name, "Get") != 0)
		return refuse_method(invocation, method_name);
	int32_t view = 0;
	// The format and the 32-bit target must match the XML's 'i' argument.
	g_variant_get(parameters, "(i)", &view);
	answer(invocation, handler_(view));
}

} // namespace vantrel::camsim
