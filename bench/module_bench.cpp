// module_bench.cpp - the six functions through the test host, next to the bare GDBus calls
//
// Runs on the private bus of vantrel-bench-bus (started for it when needed).
// Besides Google Benchmark's own flags:
//   --results=FILE   also write every figure as "bench.<name>.<what> VALUE" lines
//   --pairs=N        module/bare pairs of the ratio benchmarks (default 3000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench_camera.h"
#include "bus_calls.h"
#include "test_host.h"

using namespace vantrel;
using namespace vantrel::bench;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values)
{
	if (values.empty())
		return 0;
	std::sort(values.begin(), values.end());
	const size_t n = values.size();
	return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Recycles the host's handle table outside the timed part.
class Recycler
{
public:
	explicit Recycler(benchmark::State &state) : state_(state) { }
	void tick()
	{
		if (++count_ < RECYCLE_EVERY)
			return;
		state_.PauseTiming();
		recycle_handles();
		count_ = 0;
		state_.ResumeTiming();
	}

private:
	benchmark::State &state_;
	int count_ = 0;
};

void module_function(benchmark::State &state, ModuleCall *call)
{
	Recycler recycler(state);
	for (auto _ : state) {
		benchmark::DoNotOptimize((*call)());
		recycler.tick();
	}
}

void bus_floor(benchmark::State &state, bool (*bare)())
{
	for (auto _ : state) {
		if (!bare()) {
			state.SkipWithError("the call failed");
			break;
		}
	}
}

// A new proxy each call: its creation asks the bus for the name's owner,
// and what it subscribed to is dispatched (and dropped) by the main context.
void fresh_proxy_floor(benchmark::State &state, bool (*call)())
{
	for (auto _ : state) {
		if (!call()) {
			state.SkipWithError("the call failed");
			break;
		}
		run_main_context();
	}
}

// Every move names the other view area, so the module drops its coordinator
// proxy and makes the other one each time.
void move_alternating(benchmark::State &state)
{
	Recycler recycler(state);
	ModuleCall *calls[2] = { &move_call(VIEW), &move_call(OTHER_VIEW) };
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize((*calls[i++ & 1])());
		run_main_context();
		recycler.tick();
	}
}

template <typename F> double seconds_of(F &&f)
{
	const auto begin = Clock::now();
	f();
	return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Module call and bare call in turn, the first of the two swapping each
// pair, so that drift of the machine's speed falls on both alike. The figure
// is the median of the per-pair ratios; the reported time is the module's.
void interleaved_pairs(benchmark::State &state, ModuleCall *call, bool (*bare)())
{
	std::vector<double> ratios;
	std::vector<double> module_ns;
	std::vector<double> bare_ns;
	ratios.reserve(state.max_iterations);
	module_ns.reserve(state.max_iterations);
	bare_ns.reserve(state.max_iterations);

	int since_recycle = 0;
	bool ok = true;
	for (auto _ : state) {
		double t_module = 0;
		double t_bare = 0;
		const auto module_part = [&] { t_module = seconds_of([&] { (*call)(); }); };
		const auto bare_part = [&] { t_bare = seconds_of([&] { ok = bare() && ok; }); };
		if (ratios.size() % 2) {
			bare_part();
			module_part();
		} else {
			module_part();
			bare_part();
		}
		state.SetIterationTime(t_module);
		ratios.push_back(t_module / t_bare);
		module_ns.push_back(t_module * 1e9);
		bare_ns.push_back(t_bare * 1e9);
		if (++since_recycle == RECYCLE_EVERY) {
			recycle_handles();
			since_recycle = 0;
		}
	}
	if (!ok)
		state.SkipWithError("a bare call failed");

	state.counters["ratio"] = median(ratios);
	state.counters["module_ns"] = median(module_ns);
	state.counters["bare_ns"] = median(bare_ns);
	state.counters["ratio_of_medians"] = median(module_ns) / median(bare_ns);
}

// The console table as usual, and every figure as a plain line for the report.
class ResultsReporter : public benchmark::ConsoleReporter
{
public:
	explicit ResultsReporter(const std::string &path)
		: ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular)
	{
		if (!path.empty())
			out_.open(path);
	}

	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		if (!out_.is_open())
			return;
		for (const Run &run : runs) {
			if (run.error_occurred) {
				out_ << "bench." << run.run_name.function_name << ".error 1\n";
				continue;
			}
			// Without the "/iterations:N/manual_time" Google Benchmark appends.
			const std::string &name = run.run_name.function_name;
			const double ns
				= run.GetAdjustedRealTime() * nanoseconds_per(run.time_unit);
			out_ << "bench." << name << ".ns " << ns << "\n";
			for (const auto &counter : run.counters)
				out_ << "bench." << name << "." << counter.first << " "
				     << counter.second.value << "\n";
		}
		out_.flush();
	}

private:
	static double nanoseconds_per(benchmark::TimeUnit unit)
	{
		switch (unit) {
		case benchmark::kNanosecond:
			return 1;
		case benchmark::kMicrosecond:
			return 1e3;
		case benchmark::kMillisecond:
			return 1e6;
		case benchmark::kSecond:
			return 1e9;
		}
		return 1;
	}

	std::ofstream out_;
};

// Takes --name=VALUE out of argv, so that Google Benchmark does not see it.
std::string take_flag(int &argc, char **argv, const char *name)
{
	const size_t length = std::strlen(name);
	for (int i = 1; i < argc; ++i) {
		if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') {
			std::string value = argv[i] + length + 1;
			for (int j = i; j < argc; ++j)
				argv[j] = argv[j + 1];
			--argc;
			return value;
		}
	}
	return {};
}

void register_benchmarks(int pairs)
{
	using benchmark::RegisterBenchmark;

	RegisterBenchmark("module/move", module_function, &move_call())
		->Unit(benchmark::kMicrosecond);
	for (const char *name : QUERY_NAMES) {
		auto *b = RegisterBenchmark((std::string("module/") + name).c_str(),
					    module_function, &query_call(name));
		// The three that need no bus take well under a microsecond.
		if (std::strcmp(name, "getViewAreaWidth") == 0
		    || std::strcmp(name, "getMaxZoomFactorWithoutUpscaling") == 0)
			b->Unit(benchmark::kMicrosecond);
	}

	RegisterBenchmark("floor/Move", bus_floor, bare_move)->Unit(benchmark::kMicrosecond);
	RegisterBenchmark("floor/GetWidthHeight", bus_floor, bare_width)
		->Unit(benchmark::kMicrosecond);
	RegisterBenchmark("fresh_proxy/Move", fresh_proxy_floor, fresh_proxy_move)
		->Unit(benchmark::kMicrosecond);
	RegisterBenchmark("fresh_proxy/GetWidthHeight", fresh_proxy_floor, fresh_proxy_width)
		->Unit(benchmark::kMicrosecond);
	RegisterBenchmark("module/move_alternating_views", move_alternating)
		->Unit(benchmark::kMicrosecond);

	RegisterBenchmark("pairs/move", interleaved_pairs, &move_call(), bare_move)
		->UseManualTime()
		->Iterations(pairs)
		->Unit(benchmark::kMicrosecond);
	for (const char *name : { "getViewAreaWidth", "getMaxZoomFactorWithoutUpscaling" })
		RegisterBenchmark((std::string("pairs/") + name).c_str(), interleaved_pairs,
				  &query_call(name), bare_width)
			->UseManualTime()
			->Iterations(pairs)
			->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char **argv)
{
	run_on_bench_bus(argc, argv);

	const std::string results = take_flag(argc, argv, "--results");
	const std::string pairs_flag = take_flag(argc, argv, "--pairs");
	const int pairs = pairs_flag.empty() ? 3000 : std::max(1, std::atoi(pairs_flag.c_str()));

	std::string error;
	if (!load_module(&error)) {
		std::fprintf(stderr, "vantrel-bench: %s\n", error.c_str());
		return 1;
	}
	// Warm: the proxies are made and the code paths run once before any timing.
	move_call()();
	for (const char *name : QUERY_NAMES)
		query_call(name)();
	if (!bare_move() || !bare_width())
		return 1;
	recycle_handles();

	register_benchmarks(pairs);
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 2;
	ResultsReporter reporter(results);
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();

	const std::vector<std::string> errors = host_errors();
	for (const std::string &e : errors)
		std::fprintf(stderr, "vantrel-bench: the module misused the host: %s\n", e.c_str());
	test::TestHost::instance().unload();
	return errors.empty() ? 0 : 1;
}
