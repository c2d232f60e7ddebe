// gio_trace.cpp - g_dbus_proxy_new_for_bus_sync defined in the test executable, recorded, forwarded
#include "gio_trace.h"

#include <map>
#include <mutex>

#include <dlfcn.h>

#include <gio/gio.h>

#include "test_host.h"
#include "unref_probe.h"

namespace vantrel::test::gio {

namespace {

using ProxyNewFn = GDBusProxy *(*)(GBusType, GDBusProxyFlags, GDBusInterfaceInfo *, const gchar *,
				   const gchar *, const gchar *, GCancellable *, GError **);

// Stands between the module and GLib to record proxy creations and, on request, make them fail.
// The exported function at the end uses up an injected failure or forwards the call to GLib, then
// stores the request and its outcome. timeline() merges these records with the releases seen by
// the unref probe into one ordered list. This mutex guards the variables below and is not held
// during the GLib call.
std::mutex mutex;
std::vector<Creation> recorded;
// The path of the proxy last made at each address, over all time, and as it
// was at the last clear(): releases of proxies made before it still get a name.
std::map<const void *, std::string> paths;
std::map<const void *, std::string> paths_at_clear;
// Counted down by take_failure; failure_kind matters only while this is above 0.
int failures_left = 0;
Failure failure_kind = Failure::Error;

// Looked up once, on first use. Calling the function by its plain name would reach the definition
// below and recurse.
ProxyNewFn glib_proxy_new()
{
	// The definition after ours in lookup order: GLib's.
	static const ProxyNewFn next
		= reinterpret_cast<ProxyNewFn>(dlsym(RTLD_NEXT, "g_dbus_proxy_new_for_bus_sync"));
	return next;
}

// Uses up one injected failure. The kind is written only when the result is true.
bool take_failure(Failure *kind)
{
	std::lock_guard<std::mutex> lock(mutex);
	if (failures_left <= 0)
		return false;
	--failures_left;
	*kind = failure_kind;
	return true;
}

} // namespace

std::vector<Creation> creations()
{
	std::lock_guard<std::mutex> lock(mutex);
	return recorded;
}

void clear()
{
	// Both records are emptied together because each creation's releases_before is a position in
	// the release list.
	clear_unref_calls();
	std::lock_guard<std::mutex> lock(mutex);
	recorded.clear();
	paths_at_clear = paths;
}

void fail_next_creations(Failure failure, int count)
{
	std::lock_guard<std::mutex> lock(mutex);
	failure_kind = failure;
	failures_left = count;
}

void clear_failures()
{
	std::lock_guard<std::mutex> lock(mutex);
	failures_left = 0;
}

std::vector<std::string> timeline()
{
	const std::vector<const void *> releases = module_unrefs();
	// creations() locks the mutex itself, and std::mutex is not recursive, so this runs before the
	// lock below.
	const std::vector<Creation> made = creations();

	std::vector<std::string> lines;
	// Replayed from the snapshot instead of read from paths: a new proxy can reuse a freed
	// address, and a release must show the path that address had at the time.
	std::map<const void *, std::string> path_of;
	{
		std::lock_guard<std::mutex> lock(mutex);
		path_of = paths_at_clear;
	}
	size_t next_release = 0;
	// Continues where the previous call stopped. With releases_before at 2 for the first creation,
	// two "released" lines precede its "made" line.
	auto release_until = [&](size_t end) {
		for (; next_release < end && next_release < releases.size(); ++next_release) {
			const auto found = path_of.find(releases[next_release]);
			lines.push_back(
				"released "
				+ (found != path_of.end() ? found->second : std::string("?")));
		}
	};
	for (const Creation &creation : made) {
		release_until(creation.releases_before);
		lines.push_back("made " + creation.object_path + (creation.proxy ? "" : " failed"));
		if (creation.proxy)
			path_of[creation.proxy] = creation.object_path;
	}
	// Releases after the last creation have no later "made" line to trigger them.
	release_until(releases.size());
	return lines;
}

} // namespace vantrel::test::gio

using namespace vantrel::test;

// Exported from the executable (-rdynamic): the module binds to this one.
extern "C" GDBusProxy *g_dbus_proxy_new_for_bus_sync(GBusType bus_type, GDBusProxyFlags flags,
						     GDBusInterfaceInfo *info, const gchar *name,
						     const gchar *object_path,
						     const gchar *interface_name,
						     GCancellable *cancellable, GError **error)
{
	// Both counts are taken before the call is forwarded, so they give the creation's place among
	// earlier releases and host calls.
	gio::Creation creation { object_path ? object_path : "",
				 nullptr,
				 {},
				 module_unrefs().size(),
				 TestHost::instance().host_calls().size() };

	GDBusProxy *proxy = nullptr;
	gio::Failure kind;
	if (gio::take_failure(&kind)) {
		// Any other kind leaves both the proxy and the error null, the case the module reports
		// through log_proxy_without_error.
		if (kind == gio::Failure::Error)
			g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED,
					    "injected failure");
	} else {
		proxy = gio::glib_proxy_new()(bus_type, flags, info, name, object_path,
					      interface_name, cancellable, error);
	}
	creation.proxy = proxy;
	if (error && *error)
		creation.error = (*error)->message;

	std::lock_guard<std::mutex> lock(gio::mutex);
	gio::recorded.push_back(creation);
	if (proxy)
		gio::paths[proxy] = creation.object_path;
	return proxy;
}
