// file_layout.cpp - the build tree's files or the installation's, never a mix
#include "file_layout.h"

#include <climits>
#include <cstdlib>

#include <unistd.h>

namespace vantrel::luahost {

namespace {

// The path with symbolic links and ".." resolved; as given if it does not exist.
std::string resolved(const std::string &path)
{
	char buffer[PATH_MAX];
	return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

bool exists(const std::string &path)
{
	return access(path.c_str(), F_OK) == 0;
}

} // namespace

FileLayout file_layout(const std::string &executable_dir)
{
	FileLayout layout;
	const std::string here = resolved(executable_dir);
	layout.build_tree = here == resolved(VANTREL_BUILD_HOST_DIR);
	std::string lua_dir;
	if (layout.build_tree) {
		layout.module_paths = { VANTREL_BUILD_MODULE_PATH };
		lua_dir = VANTREL_SOURCE_DIR "/lua";
		layout.example_camera = VANTREL_SOURCE_DIR "/examples/camera.conf";
	} else {
		const std::string prefix = resolved(here + "/..");
		const std::string data = prefix + "/" VANTREL_INSTALL_DATADIR "/vantrel";
		layout.module_paths = {
			here + "/libvantrel.so",
			prefix + "/" VANTREL_INSTALL_LIBDIR "/libvantrel.so",
		};
		lua_dir = data + "/lua";
		layout.example_camera = data + "/examples/camera.conf";
	}
	if (exists(lua_dir))
		layout.lua_dirs.push_back(lua_dir);
	return layout;
}

} // namespace vantrel::luahost
