// module_loader.h - loads a module file, finds its four entry points and runs its registration
#pragma once

#include <string>
#include <vector>

#include "lua_env.h"

namespace vantrel::luahost {

class Environment;

class Module
{
public:
	Module() = default;
	// Unloads the module if that has not happened yet, then closes it.
	~Module();

	Module(const Module &) = delete;
	Module &operator=(const Module &) = delete;

	// dlopen()s path and looks up the entry points by name. A module that
	// lacks one is refused, with the names of the missing ones in error.
	bool open(const std::string &path, std::string *error);

	// orbVantrel_register_types, orbVantrel_register_functions and
	// orbVantrel_registration_complete in that order. Stops at the first step
	// that leaves faults in the environment; false then.
	bool register_with(Environment &environment);

	// orbVantrel_unload, once; later calls do nothing.
	void unload();
	// unload(), then dlclose().
	void close();

	bool is_open() const { return handle_ != nullptr; }
	const std::string &path() const { return path_; }
	void *handle() const { return handle_; }

	// The four entry points, for a host that calls them itself (null until
	// open() succeeded).
	struct EntryPoints {
		void (*register_types)(lua_env_t) = nullptr;
		void (*register_functions)(lua_env_t) = nullptr;
		void (*registration_complete)(void) = nullptr;
		void (*unload)(void) = nullptr;
	};
	const EntryPoints &entry_points() const { return entry_; }

	// The entry points the host looks up, in the order it calls them.
	static const char *const ENTRY_POINTS[4];

private:
	void *handle_ = nullptr;
	std::string path_;
	bool unloaded_ = false;
	EntryPoints entry_;
};

// The directory of this process's executable.
std::string executable_dir();

} // namespace vantrel::luahost
