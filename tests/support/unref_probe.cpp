// unref_probe.cpp - g_object_unref defined in the test executable: recorded, then GLib's called
#include "unref_probe.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <dlfcn.h>
#include <link.h>

#include <glib-object.h>

namespace vantrel::test {

namespace {

// Stands in for GLib's g_object_unref and notes who called it. Each call's return address is
// compared with the address spans of the module and the executable; a hit is appended to a list
// shared under a mutex, and every call then goes on to GLib's own function. The executable's span
// is found on the first call, the module's only through note_module_address, so module calls made
// before that are not recorded as such.
struct Range {
	std::atomic<uintptr_t> begin { 0 };
	std::atomic<uintptr_t> end { 0 };

	// Half-open: end itself is outside. An unset range is 0 to 0 and contains nothing.
	bool contains(uintptr_t address) const
	{
		return address >= begin.load(std::memory_order_acquire)
			&& address < end.load(std::memory_order_acquire);
	}
};

Range module_range;
Range executable_range;

std::mutex calls_lock;
std::vector<UnrefCall> calls;

struct Search {
	uintptr_t address; // find the object holding this address; 0: the executable
	uintptr_t begin = 0;
	uintptr_t end = 0;
};

// Callback of dl_iterate_phdr, where 0 moves on to the next object and 1 stops the walk. The span
// runs from the lowest PT_LOAD start to the highest end: loaded at 0x10000 with segments 0x0+0x500
// and 0x2000+0x800, it is 0x10000 to 0x12800.
int find_object(struct dl_phdr_info *info, size_t, void *data)
{
	auto *search = static_cast<Search *>(data);
	uintptr_t begin = UINTPTR_MAX;
	uintptr_t end = 0;
	for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
		const ElfW(Phdr) &segment = info->dlpi_phdr[i];
		if (segment.p_type != PT_LOAD)
			continue;
		const uintptr_t from = info->dlpi_addr + segment.p_vaddr;
		if (from < begin)
			begin = from;
		if (from + segment.p_memsz > end)
			end = from + segment.p_memsz;
	}
	// The first object reported is the executable.
	const bool match
		= search->address == 0 || (search->address >= begin && search->address < end);
	if (!match || begin >= end)
		return 0;
	search->begin = begin;
	search->end = end;
	return 1;
}

void locate(Range &range, uintptr_t address)
{
	Search search { address };
	if (dl_iterate_phdr(find_object, &search)) {
		range.begin.store(search.begin, std::memory_order_release);
		range.end.store(search.end, std::memory_order_release);
	}
}

using UnrefFunction = void (*)(gpointer);

UnrefFunction glib_unref()
{
	// RTLD_NEXT skips the executable's own definition, which would otherwise call itself without
	// end.
	static const UnrefFunction next = [] {
		auto found = reinterpret_cast<UnrefFunction>(dlsym(RTLD_NEXT, "g_object_unref"));
		// The linker drops libgobject from an executable that uses nothing
		// else of it; then only the module brought it in, out of global scope.
		if (!found) {
			// RTLD_NOLOAD yields a handle only if the library is already mapped; the handle is
			// never closed, so the cached pointer stays valid.
			if (void *gobject = dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_NOLOAD))
				found = reinterpret_cast<UnrefFunction>(
					dlsym(gobject, "g_object_unref"));
		}
		if (!found) {
			std::fprintf(stderr, "unref probe: GLib's g_object_unref not found\n");
			std::abort();
		}
		return found;
	}();
	return next;
}

void record(const void *object, const void *caller)
{
	static std::once_flag located;
	std::call_once(located, [] { locate(executable_range, 0); });

	const auto address = reinterpret_cast<uintptr_t>(caller);
	const bool from_module = module_range.contains(address);
	const bool from_executable = executable_range.contains(address);
	if (!from_module && !from_executable)
		return;

	std::lock_guard<std::mutex> guard(calls_lock);
	calls.push_back({ object, from_module, from_executable });
}

} // namespace

void note_module_address(const void *address)
{
	locate(module_range, reinterpret_cast<uintptr_t>(address));
}

std::vector<UnrefCall> unref_calls()
{
	std::lock_guard<std::mutex> guard(calls_lock);
	return calls;
}

std::vector<const void *> module_unrefs()
{
	std::vector<const void *> objects;
	// Walks a copy, so the lock is not held while filtering.
	for (const UnrefCall &call : unref_calls())
		if (call.from_module)
			objects.push_back(call.object);
	return objects;
}

std::vector<const void *> executable_unrefs()
{
	std::vector<const void *> objects;
	for (const UnrefCall &call : unref_calls())
		if (call.from_executable)
			objects.push_back(call.object);
	return objects;
}

void clear_unref_calls()
{
	std::lock_guard<std::mutex> guard(calls_lock);
	calls.clear();
}

} // namespace vantrel::test

// Exported from the executable (-rdynamic), so the module and GLib alike call this one.
extern "C" void g_object_unref(gpointer object)
{
	// The return address must be taken here, since inside record() it would point into this
	// function. Recording comes first because the unref may free the object.
	vantrel::test::record(object, __builtin_return_address(0));
	vantrel::test::glib_unref()(object);
}
