// file_layout.h - where vantrel-host finds the module, the Lua library and the example camera
//
// Run from the build tree it was built in, the host takes that build's module
// and the source tree's lua/ and examples/. Anywhere else it takes only what
// lies around it as an installation lays it out (bin/, lib/, share/vantrel/),
// so an installed copy never loads anything from the tree it was built from.
#pragma once

#include <string>
#include <vector>

namespace vantrel::luahost {

struct FileLayout {
	bool build_tree = false;
	std::vector<std::string> module_paths; // without --module: the first that exists
	std::vector<std::string> lua_dirs;     // first on package.path (those that exist)
	std::string example_camera;            // the camera description without --camera
};

// The layout for a host whose executable is in executable_dir.
FileLayout file_layout(const std::string &executable_dir);

} // namespace vantrel::luahost
