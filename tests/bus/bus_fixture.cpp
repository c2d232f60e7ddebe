// bus_fixture.cpp - setting up the services and the stand-ins for each bus test
#include "bus_fixture.h"

#include <syslog.h>

#include "standins.h"

namespace vantrel::test {

std::string coordinator_path(int32_t view)
{
	return services::CoordinatorService::object_path(view);
}

void BusModuleTest::SetUp()
{
	ModuleTest::SetUp();
	// A fatal failure in the base SetUp only returns from that function, so it has to be checked
	// here before going on.
	if (HasFatalFailure())
		return;
	// Whatever an earlier test left the module holding goes first.
	host().unload();
	// Injected failures that an earlier test did not use up would otherwise hit this test's first
	// proxies.
	gio::clear_failures();

	std::string error;
	ASSERT_TRUE(thread_.start(&error)) << error;
	ASSERT_TRUE(thread_.start_service(streamer_, private_bus().address(), &error)) << error;
	ASSERT_TRUE(thread_.start_service(coordinator_, private_bus().address(), &error)) << error;

	for (int32_t view = 1; view <= 3; ++view) {
		standin::set_max_resolution(view, 1920, 1080);
		standin::set_minimum_width(view, 320);
	}
	// The unload above may have released proxies. Clearing after it keeps those releases out of
	// this test's timeline.
	standin::clear_calls();
	gio::clear();
	clear_logs();
	host().clear_host_calls();
}

void BusModuleTest::TearDown()
{
	// The module gives up its proxies while the services and their thread still run; then
	// everything stops in the reverse order of its start.
	host().unload();
	gio::clear_failures();
	thread_.stop_service(coordinator_);
	thread_.stop_service(streamer_);
	thread_.stop();
	ModuleTest::TearDown();
}

void BusModuleTest::restart_services()
{
	// The service thread keeps running; only the services are stopped and connected to the bus
	// again.
	thread_.stop_service(coordinator_);
	thread_.stop_service(streamer_);
	std::string error;
	ASSERT_TRUE(thread_.start_service(streamer_, private_bus().address(), &error)) << error;
	ASSERT_TRUE(thread_.start_service(coordinator_, private_bus().address(), &error)) << error;
}

namespace {

const void *module_code()
{
	// Supplies the peek functions with a code address from the module. The lookup result is
	// dereferenced, so "move" must already be registered.
	return reinterpret_cast<const void *>(TestHost::instance().function("move")->callback);
}

} // namespace

int32_t BusModuleTest::coordinator_view()
{
	const int32_t *found = peek_coordinator_view(module_code());
	if (!found) {
		// ASSERT macros need a function returning void, so this records the failure and still
		// returns a value.
		ADD_FAILURE()
			<< "the module's symbol table is stripped: coordinator view not visible";
		return 0;
	}
	return *found;
}

cli_options_t BusModuleTest::param_options()
{
	const cli_options_t *found = peek_param_options(module_code());
	if (!found) {
		ADD_FAILURE()
			<< "the module's symbol table is stripped: options record not visible";
		return {};
	}
	return *found;
}

double BusModuleTest::view_area_width(int32_t view)
{
	const Result result = host().call("getViewAreaWidth", { int_arg(view) });
	EXPECT_EQ(result.kind, Result::Kind::Double);
	return result.number;
}

double BusModuleTest::max_zoom_without_upscaling(int32_t view)
{
	const Result result = host().call("getMaxZoomFactorWithoutUpscaling", { int_arg(view) });
	EXPECT_EQ(result.kind, Result::Kind::Double);
	return result.number;
}

void BusModuleTest::move(int32_t view, double pan, int32_t pan_type, double tilt, int32_t tilt_type,
			 double zoom, int32_t zoom_type, double speed)
{
	// The arguments follow the order of the module's parameter table: view area, value and type
	// for each axis, then speed.
	const Result result = host().call("move",
					  { int_arg(view), double_arg(pan), enum_arg(pan_type),
					    double_arg(tilt), enum_arg(tilt_type), double_arg(zoom),
					    enum_arg(zoom_type), double_arg(speed) });
	EXPECT_EQ(result.kind, Result::Kind::None) << "move hands back no result";
}

} // namespace vantrel::test
