// alloc_check.cpp - heap allocations per warm call in the whole process, module against bare call
//
//   vantrel-bench-alloc [--rounds=R] [--calls=N]
//
// This executable defines malloc, calloc, realloc, the aligned forms and
// operator new, so every allocation of the process, on every thread (GDBus's
// worker included), comes here first and is passed on to glibc's allocator.
// It runs itself with G_SLICE=always-malloc, so that GLib's slice allocations
// are heap allocations too and none hides in a magazine. platform_scope.cpp
// stands in front of every platform entry point the module imports: what is
// allocated on a thread while one of them runs is the platform's (the
// stand-ins and the test host; a camera's own libraries do that work there).
//
// After a round that is not printed, each round counts N calls of each route
// of each bus function (through the module, bare, through a kept proxy; in an
// order that goes through all six permutations) and N calls of each function
// without a bus call, and prints per call, as "round KEY VALUE" lines:
//   alloc.<f>.module.allocs    the whole process, through the module
//   alloc.<f>.platform.allocs  of those, inside platform entry points
//   alloc.<f>.net.allocs       the difference: the module's and what it calls
//   alloc.<f>.bare.allocs      the whole process, the same message bare
//   alloc.<f>.proxy.allocs     the whole process, through a kept proxy
// and on the calling thread alone, outside the platform's entry points and
// outside the bus call itself (g_dbus_proxy_call_sync, g_dbus_connection_call_sync,
// which this program also defines in front of GIO's, to mark them): what the
// route does of its own, building the message and reading the reply:
//   alloc.<f>.own.allocs           through the module
//   alloc.<f>.bare_own.allocs      bare
//   alloc.<f>.proxy_own.allocs     through a kept proxy
// GDBus's work for a call, on its worker thread and on the calling thread while it
// waits, depends on when the reply comes: whether it is there before the caller
// waits for it, how many times a main context goes round. Those counts are
// fractional and change from round to round and with the machine's load; the
// route's own count is whole and the same in every round.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <gio/gio.h>

#include "bench_camera.h"
#include "bus_calls.h"
#include "platform_scope.h"
#include "rounds.h"
#include "routes.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}

namespace {

std::atomic<bool> counting { false };
std::atomic<long> all_allocations { 0 };
std::atomic<long> platform_allocations { 0 };
// Only the calling thread (main) adds to this, outside the platform and the bus call.
long own_allocations = 0;
thread_local bool calling_thread = false;
thread_local int bus_depth = 0;

inline void note()
{
	if (!counting.load(std::memory_order_relaxed))
		return;
	all_allocations.fetch_add(1, std::memory_order_relaxed);
	const bool platform = vantrel::bench::platform_depth > 0;
	if (platform)
		platform_allocations.fetch_add(1, std::memory_order_relaxed);
	if (calling_thread && !platform && bus_depth == 0)
		++own_allocations;
}

void *aligned(size_t alignment, size_t size)
{
	return __libc_memalign(alignment, size ? size : 1);
}

void *checked(void *pointer)
{
	if (!pointer)
		throw std::bad_alloc();
	return pointer;
}

} // namespace

extern "C" {

void *malloc(size_t size)
{
	note();
	return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
	note();
	return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size)
{
	note();
	return __libc_realloc(pointer, size);
}

void free(void *pointer)
{
	__libc_free(pointer);
}

void *memalign(size_t alignment, size_t size)
{
	note();
	return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
	note();
	return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size)
{
	note();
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
	note();
	return checked(__libc_malloc(size ? size : 1));
}

void *operator new[](size_t size)
{
	note();
	return checked(__libc_malloc(size ? size : 1));
}

void *operator new(size_t size, const std::nothrow_t &) noexcept
{
	note();
	return __libc_malloc(size ? size : 1);
}

void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
	note();
	return __libc_malloc(size ? size : 1);
}

void *operator new(size_t size, std::align_val_t alignment)
{
	note();
	return checked(aligned(static_cast<size_t>(alignment), size));
}

void *operator new[](size_t size, std::align_val_t alignment)
{
	note();
	return checked(aligned(static_cast<size_t>(alignment), size));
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

// The two bus calls, marked and passed on to GIO's.
namespace {

template <typename F> F gio_function(const char *name)
{
	void *found = dlsym(RTLD_NEXT, name);
	if (!found) {
		std::fprintf(stderr, "vantrel-bench-alloc: no %s behind this executable\n", name);
		std::abort();
	}
	return reinterpret_cast<F>(found);
}

struct BusScope {
	BusScope() { ++bus_depth; }
	~BusScope() { --bus_depth; }
	BusScope(const BusScope &) = delete;
	BusScope &operator=(const BusScope &) = delete;
};

} // namespace

extern "C" {

GVariant *g_dbus_proxy_call_sync(GDBusProxy *proxy, const gchar *method_name,
				 GVariant *parameters, GDBusCallFlags flags, gint timeout_msec,
				 GCancellable *cancellable, GError **error)
{
	static const auto next = gio_function<decltype(&g_dbus_proxy_call_sync)>(
		"g_dbus_proxy_call_sync");
	BusScope scope;
	return next(proxy, method_name, parameters, flags, timeout_msec, cancellable, error);
}

GVariant *g_dbus_connection_call_sync(GDBusConnection *connection, const gchar *bus_name,
				      const gchar *object_path, const gchar *interface_name,
				      const gchar *method_name, GVariant *parameters,
				      const GVariantType *reply_type, GDBusCallFlags flags,
				      gint timeout_msec, GCancellable *cancellable, GError **error)
{
	static const auto next = gio_function<decltype(&g_dbus_connection_call_sync)>(
		"g_dbus_connection_call_sync");
	BusScope scope;
	return next(connection, bus_name, object_path, interface_name, method_name, parameters,
		    reply_type, flags, timeout_msec, cancellable, error);
}

} // extern "C"

using namespace vantrel::bench;

namespace {

// GDBus's worker thread finishes a reply after the caller has it; this much
// quiet before the count stops keeps the tail of the last call in its count.
constexpr useconds_t SETTLE_US = 20000;

struct PerCall {
	double all;
	double platform;
	double own; // calling thread, outside the platform and the bus call
};

template <typename F> PerCall count(long calls, F &&call)
{
	clear_records();
	usleep(SETTLE_US);
	all_allocations = 0;
	platform_allocations = 0;
	own_allocations = 0;
	counting = true;
	for (long i = 0; i < calls; ++i)
		call();
	usleep(SETTLE_US);
	counting = false;
	const auto per_call = [calls](long n) { return static_cast<double>(n) / calls; };
	return { per_call(all_allocations.load()), per_call(platform_allocations.load()),
		 per_call(own_allocations) };
}

void print_module(const std::string &prefix, const PerCall &module)
{
	print_round(prefix + ".module.allocs", module.all);
	print_round(prefix + ".platform.allocs", module.platform);
	print_round(prefix + ".net.allocs", module.all - module.platform);
	print_round(prefix + ".own.allocs", module.own);
}

// The counting itself, checked before anything is measured: an allocation
// here counts once and not as the platform's; a call into the module that
// reads a parameter goes through the platform entry points.
bool counting_works(ModuleCall &reads_platform)
{
	const PerCall plain = count(1, [] {
		void *volatile pointer = std::malloc(16);
		std::free(pointer);
	});
	const long entries = platform_entries();
	reads_platform();
	return plain.all == 1 && plain.platform == 0 && plain.own == 1
		&& platform_entries() > entries;
}

} // namespace

int main(int argc, char **argv)
{
	calling_thread = true;
	run_with_environment(argc, argv, "G_SLICE", "always-malloc");
	run_on_bench_bus(argc, argv);
	const long rounds = take_option(argc, argv, "--rounds", 9);
	const long calls = take_option(argc, argv, "--calls", 500);
	if (argc != 1 || calls > CLEAR_RECORDS_EVERY) {
		std::fprintf(stderr, "usage: %s [--rounds=R] [--calls=N (at most %d)]\n", argv[0],
			     CLEAR_RECORDS_EVERY);
		return 2;
	}

	std::string error;
	if (!load_module(&error)) {
		std::fprintf(stderr, "vantrel-bench-alloc: %s\n", error.c_str());
		return 1;
	}
	if (!counting_works(query_call("getMaxSpeed"))) {
		std::fprintf(stderr,
			     "vantrel-bench-alloc: allocations are not counted, or the "
			     "module's platform calls do not come through this program\n");
		return 1;
	}
	keep_message_types();
	if (!warm_all())
		return 1;

	// A first round is not printed: the host's tables and GLib's caches
	// reach the size they keep from then on.
	bool ok = true;
	for (long round = -1; round < rounds; ++round) {
		const bool printed = round >= 0;
		for (const BusFunction &f : bus_functions()) {
			const std::string prefix = std::string("alloc.") + f.lua_name;
			for (int k = 0; k < 3; ++k) {
				const Route route = route_order(round + 1)[k];
				const PerCall per_call
					= count(calls, [&] { ok = f.call(route) && ok; });
				if (!printed)
					continue;
				if (route == Route::Module)
					print_module(prefix, per_call);
				else {
					const std::string name = prefix + "." + route_name(route);
					print_round(name + ".allocs", per_call.all);
					print_round(name + "_own.allocs", per_call.own);
				}
			}
		}
		for (ModuleCall *call : local_functions()) {
			const PerCall per_call = count(calls, [&] { (*call)(); });
			if (printed)
				print_module("alloc." + call->lua_name(), per_call);
		}
	}

	return finish_run("vantrel-bench-alloc", ok);
}
