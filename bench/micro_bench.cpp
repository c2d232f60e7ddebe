// micro_bench.cpp - the Q16.16 operations and the zoom mappings alone, without host or bus
#include <array>
#include <cstdint>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "fixed_point.h"
#include "zoom_model.h"

using namespace vantrel;

namespace {

constexpr size_t INPUTS = 1024; // a power of two: the index wraps with a mask

// Inputs come from rand() so that the compiler cannot fold the operations away.
template <typename T, typename Make> std::array<T, INPUTS> make_inputs(Make make)
{
	std::array<T, INPUTS> values {};
	std::srand(7);
	for (T &value : values)
		value = make();
	return values;
}

double random_unit()
{
	return static_cast<double>(std::rand()) / RAND_MAX;
}

const auto doubles = make_inputs<double>([] { return random_unit() * 400.0 - 200.0; });
const auto fixeds
	= make_inputs<fixed_t>([] { return fixed_from_double(random_unit() * 400.0 - 200.0); });
// Divisors keep away from 0, where fixed_div has no result.
const auto divisors
	= make_inputs<fixed_t>([] { return fixed_from_double(random_unit() * 50.0 + 0.5); });
const auto ints = make_inputs<int32_t>([] { return std::rand() % 4000 - 2000; });
// Zoom factors 1.0 to 6.0 and spaced zooms 0 to 1.0, the ranges the camera uses.
const auto zoom_factors
	= make_inputs<fixed_t>([] { return fixed_from_double(1.0 + random_unit() * 5.0); });
const auto spaced_zooms = make_inputs<fixed_t>([] { return fixed_from_double(random_unit()); });
// Smallest window widths of a 1920-pixel image, 160 to 1919 pixels.
const auto min_widths = make_inputs<int32_t>([] { return 160 + std::rand() % 1760; });

constexpr fixed_t ZOOM_LIMIT = 6 * FIXED_ONE;

void BM_fixed_from_double(benchmark::State &state)
{
	size_t i = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(fixed_from_double(doubles[i++ & (INPUTS - 1)]));
}
BENCHMARK(BM_fixed_from_double);

void BM_fixed_to_double(benchmark::State &state)
{
	size_t i = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(fixed_to_double(fixeds[i++ & (INPUTS - 1)]));
}
BENCHMARK(BM_fixed_to_double);

void BM_fixed_from_int(benchmark::State &state)
{
	size_t i = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(fixed_from_int(ints[i++ & (INPUTS - 1)]));
}
BENCHMARK(BM_fixed_from_int);

void BM_fixed_div(benchmark::State &state)
{
	size_t i = 0;
	for (auto _ : state) {
		const size_t k = i++ & (INPUTS - 1);
		benchmark::DoNotOptimize(fixed_div(fixeds[k], divisors[k]));
	}
}
BENCHMARK(BM_fixed_div);

void BM_fixed_mul(benchmark::State &state)
{
	size_t i = 0;
	for (auto _ : state) {
		const size_t k = i++ & (INPUTS - 1);
		benchmark::DoNotOptimize(fixed_mul(fixeds[k], divisors[k]));
	}
}
BENCHMARK(BM_fixed_mul);

// What the module adds to the resolution library's own time for a zoom limit.
void BM_zoom_limit(benchmark::State &state)
{
	size_t i = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(zoom_limit(1920, min_widths[i++ & (INPUTS - 1)]));
}
BENCHMARK(BM_zoom_limit);

void BM_spaced_zoom(benchmark::State &state)
{
	size_t i = 0;
	fixed_t spaced = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(
			spaced_zoom(ZOOM_LIMIT, zoom_factors[i++ & (INPUTS - 1)], &spaced));
		benchmark::DoNotOptimize(spaced);
	}
}
BENCHMARK(BM_spaced_zoom);

void BM_get_zoom_factor(benchmark::State &state)
{
	size_t i = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(
			get_zoom_factor(ZOOM_LIMIT, spaced_zooms[i++ & (INPUTS - 1)]));
}
BENCHMARK(BM_get_zoom_factor);

} // namespace

BENCHMARK_MAIN();
