// routes.cpp - the bus functions and their routes, the local functions, the order of routes
#include "routes.h"

#include "bus_calls.h"

namespace vantrel::bench {

const char *route_name(Route route)
{
	switch (route) {
	case Route::Module:
		return "module";
	case Route::Bare:
		return "bare";
	case Route::KeptProxy:
		return "proxy";
	}
	return "?";
}

bool BusFunction::call(Route route) const
{
	switch (route) {
	case Route::Module:
		(*module)();
		return true;
	case Route::Bare:
		return bare();
	case Route::KeptProxy:
		return kept_proxy();
	}
	return false;
}

const std::vector<BusFunction> &bus_functions()
{
	// Built on the first call and kept, so the ModuleCall objects pointed to must live as long as
	// the process.
	static const std::vector<BusFunction> functions = {
		{ "move", &move_call(), bare_move, kept_proxy_move },
		{ "getViewAreaWidth", &query_call("getViewAreaWidth"), bare_width,
		  kept_proxy_width },
		{ "getMaxZoomFactorWithoutUpscaling",
		  &query_call("getMaxZoomFactorWithoutUpscaling"), bare_width, kept_proxy_width },
	};
	return functions;
}

const std::vector<ModuleCall *> &local_functions()
{
	static const std::vector<ModuleCall *> functions = {
		&query_call("getPosition"),
		&query_call("getMaxSpeed"),
		&query_call("getMaxZoomFactorWithUpscaling"),
	};
	return functions;
}

const Route *route_order(long i)
{
	using R = Route;
	// The first three rows rotate one cycle and the last three its reverse, so each route stands
	// twice in each place.
	static const Route orders[6][3] = {
		{ R::Module, R::Bare, R::KeptProxy }, { R::Bare, R::KeptProxy, R::Module },
		{ R::KeptProxy, R::Module, R::Bare }, { R::Bare, R::Module, R::KeptProxy },
		{ R::Module, R::KeptProxy, R::Bare }, { R::KeptProxy, R::Bare, R::Module },
	};
	// Group 7 takes row 1: Bare, KeptProxy, Module. The default 300 hot groups go through the
	// table 50 times. A negative i would index before it.
	return orders[i % 6];
}

bool warm_all()
{
	bool ok = true;
	// The call stands before ok in the condition, so one failure does not keep the remaining
	// routes from being warmed.
	for (const BusFunction &f : bus_functions())
		for (Route route : ROUTES)
			ok = f.call(route) && ok;
	for (ModuleCall *call : local_functions())
		(*call)();
	clear_records();
	return ok;
}

} // namespace vantrel::bench
