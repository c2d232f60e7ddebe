// unref_probe.h - which GLib objects the module (or code built into the test) released
//
// The test executables define g_object_unref themselves, record the call and
// pass it on to GLib's. Only calls made from the module or from the test
// executable's own code are recorded: GLib's inner calls are not.
#pragma once

#include <vector>

namespace vantrel::test {

struct UnrefCall {
	const void *object;   // as passed; it may be gone by now
	bool from_module;     // made by code of the loaded module
	bool from_executable; // made by code linked into the test executable
};

// Tells the probe where the module is: any address inside it (the host does this).
void note_module_address(const void *address);

std::vector<UnrefCall> unref_calls();          // since the last clear, in call order
std::vector<const void *> module_unrefs();     // the objects the module released
std::vector<const void *> executable_unrefs(); // the objects the executable released
void clear_unref_calls();

} // namespace vantrel::test
