// alloc_check.cpp - counts the heap allocations the module's own code makes per warm call
//
//   vantrel-bench-alloc [N]
//
// This executable defines malloc, calloc, realloc, the aligned forms and
// operator new, so every allocation in the process comes here first (glibc
// and libstdc++ route their own through these symbols too) and is passed on
// to glibc's allocator. Each is attributed to its immediate caller by
// __builtin_return_address(0): only an address inside libvantrel.so's
// executable segments counts as the module's own. An allocation GLib makes
// while building a GVariant or sending a message returns into GLib, one made
// by strtol or the stand-ins into libc or this executable, so none of those
// count, which is the line drawn: what the module's code asks for itself.
// GLib's g_mem counters cannot do this: g_mem_set_vtable and g_mem_profile
// do nothing since GLib 2.46. A module function that ends in a tail call to
// malloc would be attributed to its caller; the module imports no allocator
// but free (the import list is checked beside this), so none can.
//
// Prints "alloc.<function>.module COUNT" (over N warm calls; the target is 0)
// and "alloc.<function>.process_per_call X", everything the process
// allocated per call, GLib's worker thread included, for comparison.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include <link.h>
#include <malloc.h>

#include "bench_camera.h"
#include "bus_calls.h"
#include "test_host.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}

namespace {

struct Range {
	uintptr_t begin;
	uintptr_t end;
};

constexpr int MAX_RANGES = 4;
Range module_text[MAX_RANGES];
int module_ranges;

std::atomic<bool> counting { false };
std::atomic<long> module_allocations { 0 };
std::atomic<long> all_allocations { 0 };

bool in_module(uintptr_t address)
{
	for (int i = 0; i < module_ranges; ++i)
		if (address >= module_text[i].begin && address < module_text[i].end)
			return true;
	return false;
}

inline void note(const void *caller)
{
	if (!counting.load(std::memory_order_relaxed))
		return;
	all_allocations.fetch_add(1, std::memory_order_relaxed);
	if (in_module(reinterpret_cast<uintptr_t>(caller)))
		module_allocations.fetch_add(1, std::memory_order_relaxed);
}

int find_module(struct dl_phdr_info *info, size_t, void *)
{
	const char *name = info->dlpi_name;
	const size_t length = std::strlen(name);
	static const char suffix[] = "/libvantrel.so";
	if (length < sizeof(suffix) - 1
	    || std::strcmp(name + length - (sizeof(suffix) - 1), suffix))
		return 0;
	for (ElfW(Half) i = 0; i < info->dlpi_phnum && module_ranges < MAX_RANGES; ++i) {
		const ElfW(Phdr) &segment = info->dlpi_phdr[i];
		if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X)) {
			const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
			module_text[module_ranges++] = { begin, begin + segment.p_memsz };
		}
	}
	return 1;
}

void *aligned(size_t alignment, size_t size)
{
	return __libc_memalign(alignment, size ? size : 1);
}

} // namespace

extern "C" {

void *malloc(size_t size)
{
	note(__builtin_return_address(0));
	return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
	note(__builtin_return_address(0));
	return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size)
{
	note(__builtin_return_address(0));
	return __libc_realloc(pointer, size);
}

void free(void *pointer)
{
	__libc_free(pointer);
}

void *memalign(size_t alignment, size_t size)
{
	note(__builtin_return_address(0));
	return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
	note(__builtin_return_address(0));
	return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size)
{
	note(__builtin_return_address(0));
	if (alignment < sizeof(void *) || (alignment & (alignment - 1)))
		return EINVAL;
	void *pointer = __libc_memalign(alignment, size);
	if (!pointer)
		return ENOMEM;
	*out = pointer;
	return 0;
}

} // extern "C"

void *operator new(size_t size)
{
	note(__builtin_return_address(0));
	void *pointer = __libc_malloc(size ? size : 1);
	if (!pointer)
		throw std::bad_alloc();
	return pointer;
}

void *operator new[](size_t size)
{
	note(__builtin_return_address(0));
	void *pointer = __libc_malloc(size ? size : 1);
	if (!pointer)
		throw std::bad_alloc();
	return pointer;
}

void *operator new(size_t size, const std::nothrow_t &) noexcept
{
	note(__builtin_return_address(0));
	return __libc_malloc(size ? size : 1);
}

void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
	note(__builtin_return_address(0));
	return __libc_malloc(size ? size : 1);
}

void *operator new(size_t size, std::align_val_t alignment)
{
	note(__builtin_return_address(0));
	void *pointer = aligned(static_cast<size_t>(alignment), size);
	if (!pointer)
		throw std::bad_alloc();
	return pointer;
}

void *operator new[](size_t size, std::align_val_t alignment)
{
	note(__builtin_return_address(0));
	void *pointer = aligned(static_cast<size_t>(alignment), size);
	if (!pointer)
		throw std::bad_alloc();
	return pointer;
}

void operator delete(void *pointer) noexcept
{
	__libc_free(pointer);
}

void operator delete[](void *pointer) noexcept
{
	__libc_free(pointer);
}

void operator delete(void *pointer, size_t) noexcept
{
	__libc_free(pointer);
}

void operator delete[](void *pointer, size_t) noexcept
{
	__libc_free(pointer);
}

void operator delete(void *pointer, std::align_val_t) noexcept
{
	__libc_free(pointer);
}

void operator delete[](void *pointer, std::align_val_t) noexcept
{
	__libc_free(pointer);
}

void operator delete(void *pointer, size_t, std::align_val_t) noexcept
{
	__libc_free(pointer);
}

void operator delete[](void *pointer, size_t, std::align_val_t) noexcept
{
	__libc_free(pointer);
}

using namespace vantrel::bench;

namespace {

// Module-own allocations over count warm calls; the host's table is
// recycled with counting paused.
long count_allocations(ModuleCall &call, long count, double *process_per_call)
{
	call();
	call();
	recycle_handles();

	module_allocations = 0;
	all_allocations = 0;
	for (long i = 0; i < count; ++i) {
		counting = true;
		call();
		counting = false;
		if ((i + 1) % RECYCLE_EVERY == 0)
			recycle_handles();
	}
	*process_per_call = static_cast<double>(all_allocations.load()) / count;
	return module_allocations.load();
}

int find_executable(struct dl_phdr_info *info, size_t, void *data)
{
	const auto address = reinterpret_cast<uintptr_t>(data);
	for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
		const ElfW(Phdr) &segment = info->dlpi_phdr[i];
		const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
		if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) && address >= begin
		    && address < begin + segment.p_memsz) {
			module_text[module_ranges++] = { begin, begin + segment.p_memsz };
			return 1;
		}
	}
	return 0;
}

__attribute__((noinline)) void allocate_here()
{
	void *volatile pointer = std::malloc(16);
	std::free(pointer);
}

bool attribution_works()
{
	const auto allocations_from_here = [] {
		module_allocations = 0;
		all_allocations = 0;
		counting = true;
		allocate_here();
		counting = false;
		return std::make_pair(module_allocations.load(), all_allocations.load());
	};
	const auto outside = allocations_from_here();

	const Range saved[MAX_RANGES]
		= { module_text[0], module_text[1], module_text[2], module_text[3] };
	const int saved_ranges = module_ranges;
	module_ranges = 0;
	dl_iterate_phdr(find_executable, reinterpret_cast<void *>(&allocate_here));
	const auto inside = allocations_from_here();
	std::copy(saved, saved + MAX_RANGES, module_text);
	module_ranges = saved_ranges;

	return outside == std::make_pair(0L, 1L) && inside == std::make_pair(1L, 1L);
}

} // namespace

int main(int argc, char **argv)
{
	run_on_bench_bus(argc, argv);
	const long calls = argc > 1 ? std::atol(argv[1]) : 2000;
	if (calls < 1) {
		std::fprintf(stderr, "usage: %s [N]\n", argv[0]);
		return 2;
	}

	std::string error;
	if (!load_module(&error)) {
		std::fprintf(stderr, "vantrel-bench-alloc: %s\n", error.c_str());
		return 1;
	}
	dl_iterate_phdr(find_module, nullptr);
	if (module_ranges == 0) {
		std::fprintf(stderr, "vantrel-bench-alloc: libvantrel.so is not mapped\n");
		return 1;
	}

	// The attribution itself is checked first: an allocation from this
	// executable must not count as the module's, and must count once this
	// executable's text is taken for the module's.
	if (!attribution_works()) {
		std::fprintf(stderr, "vantrel-bench-alloc: allocations are not attributed\n");
		return 1;
	}

	long total = 0;
	const auto report = [&](ModuleCall &call) {
		double per_call = 0;
		const long own = count_allocations(call, calls, &per_call);
		std::printf("alloc.%s.module %ld\n", call.lua_name().c_str(), own);
		std::printf("alloc.%s.process_per_call %.2f\n", call.lua_name().c_str(), per_call);
		total += own;
	};
	report(move_call());
	for (const char *name : QUERY_NAMES)
		report(query_call(name));

	const auto errors = host_errors();
	for (const std::string &e : errors)
		std::fprintf(stderr, "vantrel-bench-alloc: the module misused the host: %s\n",
			     e.c_str());
	vantrel::test::TestHost::instance().unload();
	return errors.empty() && total == 0 ? 0 : 1;
}
