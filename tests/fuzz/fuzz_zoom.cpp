// fuzz_zoom.cpp - the zoom limits and spaced-zoom mappings never divide by zero
//
// The input gives the widths the resolution library and the streamer would,
// so every limit L the module can compute is reached, every zoom factor z a
// move can carry (any fixed_t), and every spaced zoom s from 0 to FIXED_ONE
// the position query can derive. A zero divisor traps under the sanitizers,
// and in the corpus replay, whose model library is built to trap on it. Input
// layout (little endian):
//   0..3   maximum width        4..7   minimum width
//   8..11  zoom factor z        12..15 spaced zoom, taken modulo FIXED_ONE + 1
//   16..19 stream width
#include <cstdint>

#include "fixed_point.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "zoom_model.h"

using vantrel::FIXED_ONE;
using vantrel::fixed_t;

namespace {

// Where results go that are only computed, so that no call can be dropped as unused.
volatile fixed_t sink;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	vantrel::fuzz::Input input(data, size);
	const int32_t max_width = input.i32();
	const int32_t min_width = input.i32();
	const fixed_t z = input.i32();
	const fixed_t s = static_cast<fixed_t>(static_cast<uint32_t>(input.i32())
					       % (static_cast<uint32_t>(FIXED_ONE) + 1));
	const int32_t stream_width = input.i32();

	// getMaxZoomFactorWithUpscaling, and the limit move and getPosition use.
	const fixed_t limit = vantrel::zoom_limit(max_width, min_width);

	fixed_t spaced = -1;
	if (vantrel::spaced_zoom(limit, z, &spaced))
		FUZZ_CHECK(spaced >= 0, "spaced_zoom(%d, %d) gave %d", limit, z, spaced);

	if (limit > FIXED_ONE) {
		sink = vantrel::get_zoom_factor(limit, s);
		sink = vantrel::get_zoom_factor(limit, FIXED_ONE);
		const fixed_t widest = vantrel::get_zoom_factor(limit, 0);
		FUZZ_CHECK(widest == FIXED_ONE, "zoom factor %d at spaced zoom 0, limit %d", widest,
			   limit);
	}

	// getMaxZoomFactorWithoutUpscaling.
	sink = vantrel::zoom_limit(max_width, stream_width);
	return 0;
}
