// platform_scope.h - whether this thread is inside a platform entry point the module called
#pragma once

namespace vantrel::bench {

// Raised while a platform entry point runs on this thread (platform_scope.cpp
// defines them all in this executable, in front of the stand-ins' own).
extern thread_local int platform_depth;

// How many platform entries were called, for checking that the module's calls
// come through here at all.
long platform_entries();

} // namespace vantrel::bench
