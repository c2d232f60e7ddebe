// fuzz_zoom.cpp - the zoom limits and spaced-zoom mappings never divide by zero
//
// The resolution and stream-width stand-ins answer what the input says, so
// every limit L the module can compute is reached, every zoom factor z a move
// can carry (any fixed_t), and every spaced zoom s from 0 to FIXED_ONE the
// position query can derive. A zero divisor traps under the sanitizers, and
// in the corpus replay, which is built to trap on it. Input layout (little
// endian):
//   0..3   maximum width        4..7   minimum width
//   8..11  zoom factor z        12..15 spaced zoom, taken modulo FIXED_ONE + 1
//   16..19 stream width
#include <cmath>
#include <cstdint>

#include "fixed_point.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_standins.h"
#include "fuzz_target.h"
#include "zoom.h"

using vantrel::FIXED_ONE;
using vantrel::fixed_t;
using vantrel::fuzz::platform;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	vantrel::fuzz::Input input(data, size);
	platform.max_width = input.i32();
	platform.max_height = 1080;
	platform.min_width = input.i32();
	const fixed_t z = input.i32();
	const fixed_t s = static_cast<fixed_t>(static_cast<uint32_t>(input.i32())
					       % (static_cast<uint32_t>(FIXED_ONE) + 1));
	platform.stream_width = input.i32();

	const int32_t view = platform.view;
	const fixed_t limit = vantrel::get_max_zoom_with_upscaling(view);

	fixed_t spaced = -1;
	if (vantrel::get_spaced_zoom(view, z, &spaced))
		FUZZ_CHECK(spaced >= 0, "get_spaced_zoom(%d) gave %d", z, spaced);

	if (limit > FIXED_ONE) {
		// Kept, so that no call can be dropped as unused.
		platform.sink = vantrel::get_zoom_factor(limit, s);
		platform.sink = vantrel::get_zoom_factor(limit, FIXED_ONE);
		const fixed_t widest = vantrel::get_zoom_factor(limit, 0);
		FUZZ_CHECK(widest == FIXED_ONE, "zoom factor %d at spaced zoom 0, limit %d", widest,
			   limit);
	}

	const lua_env_t env = 1;
	const lua_env_value_t handles[] = { 1 };
	vantrel::orbVantrel_glue_get_max_zoom_with_upscaling(env, handles);
	vantrel::orbVantrel_glue_get_max_zoom_without_upscaling(env, handles);
	FUZZ_CHECK(std::isfinite(platform.last_double), "zoom factor %f", platform.last_double);
	return 0;
}
