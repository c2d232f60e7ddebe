// move.cpp - converts a Lua move to Q16.16 and sends it to the PTZ coordinator service
#include "move.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <syslog.h>

#include <gio/gio.h>

#include "bus_proxies.h"
#include "fixed_point.h"
#include "glib_ptr.h"
#include "zoom.h"

namespace vantrel {

namespace {

constexpr const char *COORDINATOR_NAME = "com.vorlin.PTZ.Coordinator";
constexpr const char *COORDINATOR_INTERFACE = "com.vorlin.PTZ.Coordinator";
constexpr const char *COORDINATOR_BASE_PATH = "/com/vorlin/PTZ/Coordinator";
constexpr const char *CLIENT_NAME = "Vantrel";
constexpr int32_t MOVE_TYPE_ABS = 1;

int32_t read_move_type(lua_env_t lua_env, lua_env_value_t handle)
{
	int32_t value;
	std::memcpy(&value, lua_env_get_handle_data(lua_env, handle), sizeof(value));
	return value;
}

// Makes the coordinator proxy for view into the module state; false if none came.
bool make_coordinator_proxy(int32_t view)
{
	char path[64];
	g_snprintf(path, sizeof(path), "%s/%d", COORDINATOR_BASE_PATH, view);

	// GDBus only complains (a critical) about a path like ".../-1": treat it as
	// a connection that could not be made.
	if (!g_variant_is_object_path(path)) {
		syslog(LOG_WARNING, "Could not open connection to D-Bus %s", path);
		return false;
	}

	UniqueGError error;
	HeldProxy &proxy = bus_proxies.coordinator;
	proxy.reset(new_system_proxy(COORDINATOR_NAME, path, COORDINATOR_INTERFACE, error));
	if (error) {
		error.reset();
		syslog(LOG_WARNING, "Could not open connection to D-Bus %s", path);
		return false;
	}
	if (!proxy) {
		log_proxy_without_error();
		return false;
	}
	return true;
}

bool choose_coordinator_proxy(int32_t view)
{
	HeldProxy &proxy = bus_proxies.coordinator;
	release_closed_proxies();
	if (view == bus_proxies.coordinator_view) {
		if (proxy)
			return true;
	} else {
		proxy.reset();
		bus_proxies.coordinator_view = view;
	}
	return make_coordinator_proxy(view);
}

} // namespace

lua_env_value_t orbVantrel_glue_move(lua_env_t lua_env, const lua_env_value_t *handles)
{
	// Called directly: the g_return_val_if_fail macro would name the C++
	// signature instead of the function, and G_DISABLE_CHECKS would drop it.
	if (!(lua_env > 0 && handles != nullptr)) {
		g_return_if_fail_warning(nullptr, "orbVantrel_glue_move",
					 "(lua_env > 0) && (handles != NULL)");
		return 0;
	}

	const int32_t view = lua_env_get_handle_int(lua_env, handles[0]);
	const double pan = lua_env_get_handle_double(lua_env, handles[1]);
	const int32_t pan_type = read_move_type(lua_env, handles[2]);
	const double tilt = lua_env_get_handle_double(lua_env, handles[3]);
	const int32_t tilt_type = read_move_type(lua_env, handles[4]);
	const double zoom = lua_env_get_handle_double(lua_env, handles[5]);
	const int32_t zoom_type = read_move_type(lua_env, handles[6]);
	const double speed = lua_env_get_handle_double(lua_env, handles[7]);

	if (std::isnan(pan) || std::isnan(tilt) || std::isnan(zoom) || std::isnan(speed)) {
		syslog(LOG_WARNING,
		       "Ignoring move with a value that is not a number for view area %d", view);
		return 0;
	}

	if (!choose_coordinator_proxy(view))
		return 0;

#ifdef VANTREL_FAULT_MOVE_SPIN
	// Only the benchmarks' broken build defines this (bench/CMakeLists.txt): a fixed
	// amount of busy work per move, which their instruction gate must catch.
	for (volatile unsigned spin = 0; spin < VANTREL_FAULT_MOVE_SPIN; spin = spin + 1) {
	}
#endif

	const fixed_t pan_q = fixed_from_double(pan);
	const fixed_t tilt_q = fixed_from_double(tilt);

	fixed_t zoom_q = fixed_from_double(zoom);
	if (zoom_type == MOVE_TYPE_ABS && !get_spaced_zoom(view, zoom_q, &zoom_q)) {
		syslog(LOG_WARNING, "get_spaced_zoom failed for view area %d", view);
		bus_proxies.coordinator.reset();
		return 0;
	}

	const fixed_t speed_percent = fixed_mul(fixed_from_double(speed), fixed_from_int(100));

	// Fields 0 to 29: client, then pan, tilt and zoom as (0, value, 1, type), twelve
	// unused fields, the speed in percent and three more unused ones.
	// clang-format off
	GVariant *parameters = g_variant_new("(siiiiiiiiiiiiiiiiiiiiiiiiiiiii)", CLIENT_NAME, 0,
		0, pan_q, 1, pan_type,
		0, tilt_q, 1, tilt_type,
		0, zoom_q, 1, zoom_type,
		0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
		speed_percent, 0, 0, 0);
	// clang-format on

	UniqueGError error;
	UniqueGVariant reply(g_dbus_proxy_call_sync(bus_proxies.coordinator.get(), "Move",
						    parameters, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
						    GErrorOut(error)));
	reply.reset();
	if (error) {
		error.reset();
		bus_proxies.coordinator.reset();
	}
	return 0;
}

} // namespace vantrel
