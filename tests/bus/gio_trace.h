// gio_trace.h - watches the module make its D-Bus proxies, and release them
//
// The bus test executables define g_dbus_proxy_new_for_bus_sync themselves
// (gio_trace.cpp) and export it, so the module binds to it; it records each
// creation and forwards to GLib, or fails on request. Releases come from the
// test bed's unref probe (unref_probe.h); each creation notes how many the
// module had made by then, which puts both on one timeline.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantrel::test::gio {

struct Creation {
	std::string object_path;
	const void *proxy;        // null when none came back
	std::string error;        // the reported error's message, empty for none
	size_t releases_before;   // module_unrefs().size() at the time
	size_t host_calls_before; // TestHost host_calls().size() at the time
};

std::vector<Creation> creations(); // since the last clear
void clear();                      // also clears the unref probe

// The next count creations fail without reaching GLib: with a reported error
// (message "injected failure"), or with neither a proxy nor an error.
enum class Failure { Error, NullWithoutError };
void fail_next_creations(Failure failure, int count = 1);
void clear_failures();

// The module's proxy creations and releases in order: "made <path>",
// "made <path> failed" and "released <path>" (the path of the proxy
// released, as last made at that address).
std::vector<std::string> timeline();

} // namespace vantrel::test::gio
