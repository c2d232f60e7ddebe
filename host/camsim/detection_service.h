// detection_service.h - the simulator's own bus service: what its object analytics saw
//
// Not one of the camera's services: a name and interface of the simulator,
// for the workstation host's vantrel.detections(). One method:
//
//   org.vantrel.Simulator.Detections.Get(i view) -> (x picture, d time, d age, a(usdddd) found)
//
// picture is the analysed picture's index (-1 before the first), time its
// time on the simulator's clock, age how long ago that was; found holds each
// object seen in it: track number, class, x, y, w, h in the window's
// coordinates (as a camera's analytics: no object's name).
#pragma once

#include <cstdint>
#include <functional>

#include "bus_service.h"

namespace vantrel::camsim {

class DetectionService : public services::BusService
{
public:
	static constexpr const char *BUS_NAME = "org.vantrel.Simulator";
	static constexpr const char *OBJECT_PATH = "/org/vantrel/Simulator";
	static constexpr const char *INTERFACE = "org.vantrel.Simulator.Detections";

	// Answers a Get for a view area; called on the service's context.
	using Handler = std::function<services::Reply(int32_t view)>;

	explicit DetectionService(Handler handler);
	~DetectionService() override;

private:
	void method_call(const gchar *sender, const gchar *method_name, GVariant *parameters,
			 GDBusMethodInvocation *invocation) override;

	Handler handler_;
};

} // namespace vantrel::camsim
