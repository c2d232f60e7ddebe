// module_loader.cpp - dlopen of the module and the order of its entry-point calls
#include "module_loader.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>

#include "environment.h"
#include "trace.h"

namespace vantrel::luahost {

// Loads a module file, resolves its entry points by name and drives them from registration to
// unloading. open() stores the handle and typed pointers only once all symbols are found;
// register_with() needs that handle, and close() runs the unload entry before dlclose. The order
// of this table ties symbol indices to the calls and trace lines.
const char *const Module::ENTRY_POINTS[4] = {
	"orbVantrel_register_types",
	"orbVantrel_register_functions",
	"orbVantrel_registration_complete",
	"orbVantrel_unload",
};

Module::~Module()
{
	close();
}

bool Module::open(const std::string &path, std::string *error)
{
	// A failed open() thus leaves no module open, even if one was before.
	close();

	// A file path, never a name for the library search path: "libvantrel.so"
	// is the one in the current directory.
	const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
	trace("dlopen %s", file.c_str());
	// RTLD_NOW makes unresolved functions fail here instead of at their first call.
	void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!handle) {
		const char *reason = dlerror();
		*error = reason ? reason : "cannot load " + path;
		return false;
	}

	void *symbols[4];
	std::string missing;
	for (int i = 0; i < 4; i++) {
		dlerror();
		symbols[i] = dlsym(handle, ENTRY_POINTS[i]);
		if (!symbols[i])
			missing += std::string(missing.empty() ? "" : ", ") + ENTRY_POINTS[i];
	}
	if (!missing.empty()) {
		trace("dlclose %s", path.c_str());
		// The handle is not stored in the object yet, so close() would never release it.
		dlclose(handle);
		*error = path + " lacks the entry point"
			+ (missing.find(',') != std::string::npos ? "s " : " ") + missing;
		return false;
	}

	handle_ = handle;
	path_ = path;
	unloaded_ = false;
	entry_.register_types = reinterpret_cast<void (*)(lua_env_t)>(symbols[0]);
	entry_.register_functions = reinterpret_cast<void (*)(lua_env_t)>(symbols[1]);
	entry_.registration_complete = reinterpret_cast<void (*)(void)>(symbols[2]);
	entry_.unload = reinterpret_cast<void (*)(void)>(symbols[3]);
	return true;
}

bool Module::register_with(Environment &environment)
{
	// Without an open module this gives false but adds no fault.
	if (!handle_)
		return false;

	trace("%s", ENTRY_POINTS[0]);
	entry_.register_types(environment.env());
	if (!environment.faults().empty())
		return false;

	trace("%s", ENTRY_POINTS[1]);
	entry_.register_functions(environment.env());
	if (!environment.faults().empty())
		return false;

	trace("%s", ENTRY_POINTS[2]);
	entry_.registration_complete();
	return environment.faults().empty();
}

void Module::unload()
{
	if (!handle_ || unloaded_)
		return;
	// Set before the call, so a nested unload() does nothing.
	unloaded_ = true;
	trace("%s", ENTRY_POINTS[3]);
	entry_.unload();
}

void Module::close()
{
	if (!handle_)
		return;
	// Must come first, while the module's code is still mapped.
	unload();
	trace("dlclose %s", path_.c_str());
	dlclose(handle_);
	handle_ = nullptr;
}

std::string executable_dir()
{
	char path[PATH_MAX];
	// readlink adds no terminator; the spare byte leaves room for it.
	const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
	if (length <= 0)
		return ".";
	path[length] = '\0';
	std::string dir(path);
	const size_t slash = dir.rfind('/');
	// "/usr/bin/host" gives "/usr/bin", and "/host" gives "/".
	return slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
}

} // namespace vantrel::luahost
