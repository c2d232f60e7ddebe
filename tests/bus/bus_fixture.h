// bus_fixture.h - module tests on the private bus: services on their own thread, a clean module
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus_environment.h"
#include "coordinator_service.h"
#include "gio_trace.h"
#include "module_fixture.h"
#include "module_peek.h"
#include "service_thread.h"
#include "streamer_service.h"

namespace vantrel::test {

constexpr int32_t ABS = 1;
constexpr int32_t CONT = 3;

constexpr const char *VIDEO_PATH = "/com/vorlin/Streamer/Video";
constexpr const char *STREAM_PATH = "/vorlin-cgi/mjpg/video.cgi";

std::string coordinator_path(int32_t view);

// Each test starts with the module holding no proxy, both services running
// and answering normally, and view areas 1 to 3 at 1920 wide with a minimum
// width of 320 (zoom limit 6.0).
class BusModuleTest : public ModuleTest
{
protected:
	void SetUp() override;
	void TearDown() override;

	// Stops and starts the services (after the bus restarted, say).
	void restart_services();

	// What the module keeps and no call shows (module_peek.h); a failure on a
	// stripped module.
	int32_t coordinator_view();
	cli_options_t param_options();

	double view_area_width(int32_t view);
	double max_zoom_without_upscaling(int32_t view);
	void move(int32_t view, double pan, int32_t pan_type, double tilt, int32_t tilt_type,
		  double zoom, int32_t zoom_type, double speed);

	services::ServiceThread thread_;
	services::StreamerVideoService streamer_;
	services::CoordinatorService coordinator_;
};

} // namespace vantrel::test
