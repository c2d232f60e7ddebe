// routes.h - each bus function of the module with the two ways its message goes out without it
#pragma once

#include <vector>

#include "bench_camera.h"

namespace vantrel::bench {

// The ways one message is sent: through the module (the registered callback,
// as the camera's host calls it), with a bare g_dbus_connection_call_sync,
// and with g_dbus_proxy_call_sync on a proxy kept for the process.
enum class Route { Module, Bare, KeptProxy };
constexpr Route ROUTES[] = { Route::Module, Route::Bare, Route::KeptProxy };
const char *route_name(Route route); // "module", "bare", "proxy"

struct BusFunction {
	const char *lua_name;
	ModuleCall *module;
	bool (*bare)();
	bool (*kept_proxy)();

	// One call on the given route; false if a call without the module failed.
	bool call(Route route) const;
};

// move, getViewAreaWidth and getMaxZoomFactorWithoutUpscaling (the last two
// send the same GetWidthHeight message).
const std::vector<BusFunction> &bus_functions();

// The three that ask only the platform: getPosition, getMaxSpeed,
// getMaxZoomFactorWithUpscaling.
const std::vector<ModuleCall *> &local_functions();

// The order of the three routes in the i-th group of calls: all six
// permutations in turn, so that each route takes each place, and follows
// each other route, equally often.
const Route *route_order(long i);

// Warms every route of every function and every local function once
// (proxies made, code paged in) and clears the host's records; false if a
// call without the module failed.
bool warm_all();

} // namespace vantrel::bench
