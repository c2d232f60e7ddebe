// stream_width.cpp - the GetWidthHeight request to the streamer video service
#include "stream_width.h"

#include <syslog.h>

#include <gio/gio.h>

#include "bus_proxies.h"
#include "glib_ptr.h"

namespace vantrel {

namespace {

// Asks the streamer service over the system bus for the size of a view area's stream and keeps the
// width. The proxy is made on first use and stays in the shared bus_proxies for later calls. A
// failed call or a reply of the wrong type drops it, so the next request starts with a new one.
// The Lua callback passes a failure on as -1.0.
constexpr const char *STREAMER_NAME = "com.vorlin.Streamer";
constexpr const char *STREAMER_PATH = "/com/vorlin/Streamer/Video";
constexpr const char *STREAMER_INTERFACE = "com.vorlin.Streamer.Video";
constexpr const char *STREAM_PATH = "/vorlin-cgi/mjpg/video.cgi";

bool ensure_video_proxy()
{
	HeldProxy &proxy = bus_proxies.video;
	// Must come before the test below, which would otherwise accept a held proxy whose connection
	// is closed.
	release_closed_proxies();
	if (proxy)
		return true;

	UniqueGError error;
	proxy.reset(new_system_proxy(STREAMER_NAME, STREAMER_PATH, STREAMER_INTERFACE, error));
	if (error) {
		syslog(LOG_WARNING, "Could not connect to video proxy: %s\n", error->message);
		return false;
	}
	if (!proxy) {
		log_proxy_without_error();
		return false;
	}
	return true;
}

} // namespace

int32_t get_view_area_width(int32_t view)
{
	if (!ensure_video_proxy())
		return -1;

	char options[32];
	// View area 2 gives "camera=2". The longest int32_t takes 11 characters, so the text needs at
	// most 19 bytes with its terminator.
	g_snprintf(options, sizeof(options), "camera=%d", view);

	UniqueGError error;
	// Blocks the caller until the reply, an error or the proxy's default timeout, which -1
	// selects. The call takes over the floating parameters, so they need no unref here.
	UniqueGVariant reply(g_dbus_proxy_call_sync(bus_proxies.video.get(), "GetWidthHeight",
						    g_variant_new("(ss)", STREAM_PATH, options),
						    G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
						    GErrorOut(error)));
	if (!reply) {
		if (error)
			syslog(LOG_WARNING, "Request error: %s\n", error->message);
		bus_proxies.video.reset();
		return -1;
	}

	// A reply of another shape is never read: g_variant_get would go critical on it.
	if (!g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(ii)"))) {
		syslog(LOG_WARNING, "Unexpected GetWidthHeight reply type %s\n",
		       g_variant_get_type_string(reply.get()));
		// The type string logged above belongs to the reply, so the reply is freed only after it.
		reply.reset();
		bus_proxies.video.reset();
		return -1;
	}

	gint32 width = 0;
	gint32 height = 0;
	g_variant_get(reply.get(), "(ii)", &width, &height);
	reply.reset();

	// Only a pair of zeros counts as a failure. A width of 0 beside a nonzero height is returned
	// as 0, so callers that divide by it must check.
	if (width == 0 && height == 0) {
		g_print("<!-- Bad resolution : GetWidthHeight returned (0,0) -->");
		return -1;
	}
	return width;
}

lua_env_value_t orbVantrel_glue_get_view_area_width(lua_env_t lua_env,
						    const lua_env_value_t *handles)
{
	const int32_t view = lua_env_get_handle_int(lua_env, handles[0]);
#ifdef VANTREL_FAULT_WIDTH_ALLOC
	// Only the benchmarks' broken build defines this (bench/CMakeLists.txt): one heap
	// allocation more per call, which their allocation gate must catch.
	g_free(g_strdup("GetWidthHeight"));
#endif
	return lua_env_allocate_double(lua_env, static_cast<double>(get_view_area_width(view)));
}

} // namespace vantrel
