// module.cpp - entry points of libvantrel.so: the function table, registration, unload
#include "vantrel_module.h"

#include "bus_proxies.h"
#include "lua_env.h"
#include "max_speed.h"
#include "move.h"
#include "position.h"
#include "stream_width.h"
#include "zoom.h"

namespace vantrel {

namespace {

// Hands the module to the host through one static table. Type registration declares the moveType
// enumeration, function registration walks the table to bind each row's callback, parameter types
// and result type, and unload drops the proxies that calls leave held. The loop has no code for a
// particular function, so a row and its callback are enough to add one.
constexpr int MAX_PARAMETERS = 8;

struct FunctionRow {
	const char *lua_name;
	lua_env_callback_t callback;
	// "move" fills all eight places, and the extra one holds its terminator. A ninth parameter
	// needs a larger MAX_PARAMETERS.
	const char *parameters[MAX_PARAMETERS + 1]; // null-terminated
	const char *return_type;                    // null: no result
	int32_t return_is_array;
};

// The host binds these in this order; "move" takes the enumeration registered first.
const FunctionRow function_table[] = {
	{ "move",
	  orbVantrel_glue_move,
	  { "core.int", "core.double", "moveType", "core.double", "moveType", "core.double",
	    "moveType", "core.double", nullptr },
	  nullptr,
	  0 },
	{ "getPosition", orbVantrel_glue_get_position, { "core.int", nullptr }, "core.double", 1 },
	{ "getMaxSpeed", orbVantrel_glue_get_max_speed, { "core.int", nullptr }, "core.double", 0 },
	{ "getMaxZoomFactorWithoutUpscaling",
	  orbVantrel_glue_get_max_zoom_without_upscaling,
	  { "core.int", nullptr },
	  "core.double",
	  0 },
	{ "getMaxZoomFactorWithUpscaling",
	  orbVantrel_glue_get_max_zoom_with_upscaling,
	  { "core.int", nullptr },
	  "core.double",
	  0 },
	{ "getViewAreaWidth",
	  orbVantrel_glue_get_view_area_width,
	  { "core.int", nullptr },
	  "core.double",
	  0 },
};

} // namespace

} // namespace vantrel

using namespace vantrel;

// The host's registration results are not examined: each sequence runs to its end.
extern "C" __attribute__((visibility("default"))) void orbVantrel_register_types(lua_env_t lua_env)
{
	// The members refer to the enumeration by name, so it is registered first. ABS must stay 1:
	// move compares against that number to decide whether the zoom is converted to spaced zoom.
	lua_env_register_enum(lua_env, "moveType");
	lua_env_register_enum_member(lua_env, "moveType", "ABS", 1);
	lua_env_register_enum_member(lua_env, "moveType", "CONT", 3);
}

extern "C" __attribute__((visibility("default"))) void
orbVantrel_register_functions(lua_env_t lua_env)
{
	for (const FunctionRow &row : function_table) {
		lua_env_register_function(lua_env, row.callback, row.lua_name);
		// Array order becomes parameter order, and the callbacks index their handles by it: for
		// "move", handles[0] is the view area and handles[7] the speed.
		for (const char *const *type = row.parameters; *type; ++type)
			lua_env_register_function_parameter(lua_env, row.callback, *type, 0, 0);
		if (row.return_type)
			lua_env_register_function_return(lua_env, row.callback, row.return_type,
							 row.return_is_array, 0);
	}
}

extern "C" __attribute__((visibility("default"))) void orbVantrel_registration_complete(void)
{ }

extern "C" __attribute__((visibility("default"))) void orbVantrel_unload(void)
{
	// Proxies stay held from one call to the next, so unload has to give them up.
	release_proxies();
}
