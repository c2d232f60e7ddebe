// detections.cpp - asks the camera simulator what its analytics saw in a view area, for Lua
#include "detections.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "glib_ptr.h"
#include "environment.h"

namespace vantrel::luahost {

namespace {

constexpr const char *SIMULATOR_NAME = "org.vantrel.Simulator";
constexpr const char *SIMULATOR_PATH = "/org/vantrel/Simulator";
constexpr const char *SIMULATOR_INTERFACE = "org.vantrel.Simulator.Detections";
// The simulator answers at once; a stalled one must not stall the script long.
constexpr int CALL_TIMEOUT_MS = 2000;

struct Found {
	uint32_t track;
	std::string kind;
	double x, y, w, h;
};

struct Answer {
	std::string error; // empty when it answered
	double age = 0.0;
	std::vector<Found> found;
};

std::string reason(const GError *error)
{
	UniqueGChars remote(g_dbus_error_get_remote_error(error));
	UniqueGError copy(g_error_copy(error));
	g_dbus_error_strip_remote_error(copy.get());
	const std::string name = remote ? remote.get() : "";
	if (name == "org.freedesktop.DBus.Error.ServiceUnknown"
	    || name == "org.freedesktop.DBus.Error.NameHasNoOwner")
		return std::string("no camera simulator on the bus (") + copy->message + ")";
	return copy->message;
}

Answer ask(int32_t view)
{
	Answer answer;
	UniqueGError error;
	UniqueGObject<GDBusConnection> bus(
		g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, GErrorOut(error)));
	if (!bus) {
		answer.error = "cannot reach the bus: " + std::string(error->message);
		return answer;
	}
	// The host's policy for the shared connection: a bus that goes away does
	// not end the script.
	g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

	UniqueGVariant reply(g_dbus_connection_call_sync(
		bus.get(), SIMULATOR_NAME, SIMULATOR_PATH, SIMULATOR_INTERFACE, "Get",
		g_variant_new("(i)", view), G_VARIANT_TYPE("(xdda(usdddd))"),
		G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr, GErrorOut(error)));
	if (!reply) {
		answer.error = reason(error.get());
		return answer;
	}
	gint64 picture = 0;
	double time = 0.0;
	GVariantIter *iter = nullptr;
	g_variant_get(reply.get(), "(xdda(usdddd))", &picture, &time, &answer.age, &iter);
	const UniqueGVariantIter found(iter);
	const gchar *kind = nullptr;
	Found f {};
	while (g_variant_iter_next(found.get(), "(u&sdddd)", &f.track, &kind, &f.x, &f.y, &f.w,
				   &f.h)) {
		f.kind = kind;
		answer.found.push_back(f);
	}
	return answer;
}

// Pushes the answer; run under lua_pcall, so that a memory error raised here
// leaves no C++ object behind.
int push_answer(lua_State *L)
{
	const Answer *answer = static_cast<const Answer *>(lua_touserdata(L, 1));
	if (!answer->error.empty()) {
		lua_pushnil(L);
		lua_pushstring(L, answer->error.c_str());
		return 2;
	}
	lua_createtable(L, static_cast<int>(answer->found.size()), 0);
	lua_Integer i = 1;
	for (const Found &f : answer->found) {
		lua_createtable(L, 0, 7);
		lua_pushinteger(L, static_cast<lua_Integer>(f.track));
		lua_setfield(L, -2, "track");
		lua_pushstring(L, f.kind.c_str());
		lua_setfield(L, -2, "class");
		const std::pair<const char *, double> fields[] = { { "x", f.x },
								   { "y", f.y },
								   { "w", f.w },
								   { "h", f.h },
								   { "age", answer->age } };
		for (const auto &[key, value] : fields) {
			lua_pushnumber(L, value);
			lua_setfield(L, -2, key);
		}
		lua_seti(L, -2, i++);
	}
	return 1;
}

// vantrel.detections(view): an array of {track, class, x, y, w, h, age}, or nil and a message.
int l_detections(lua_State *L)
{
	const lua_Integer view = luaL_checkinteger(L, 1);
	luaL_argcheck(L, view >= INT32_MIN && view <= INT32_MAX, 1, "value out of range");
	if (lua_gettop(L) > 1)
		return luaL_typeerror(L, 2, "no value");

	const int base = lua_gettop(L);
	int status;
	{
		const Answer answer = ask(static_cast<int32_t>(view));
		lua_pushcfunction(L, push_answer);
		lua_pushlightuserdata(L, const_cast<Answer *>(&answer));
		status = lua_pcall(L, 1, LUA_MULTRET, 0);
	}
	if (Environment *environment = Environment::current())
		environment->after_call(); // the host takes hold of a connection made here
	if (status != LUA_OK)
		return lua_error(L);
	return lua_gettop(L) - base;
}

} // namespace

void add_detections(lua_State *L)
{
	lua_pushcfunction(L, l_detections);
	lua_setfield(L, -2, "detections");
}

} // namespace vantrel::luahost
