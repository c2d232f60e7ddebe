// zoom_model.h - zoom limits and the mappings between zoom factor and spaced zoom, in Q16.16
//
// Plain functions of numbers: the widths come from whoever asked the resolution library or
// the streamer.
#pragma once

#include <cstdint>

#include "fixed_point.h"

namespace vantrel {

// The zoom factor at which a window of window_width pixels spans an image of image_width
// pixels, image over window in Q16.16. FIXED_FAILURE when window_width is 0 in Q16.16 (0 or
// a multiple of 65536): no limit, not a zero divisor.
fixed_t zoom_limit(int32_t image_width, int32_t window_width);

// Spaced zoom of zoom factor z for limit L: 0 at 1.0 and FIXED_ONE at the limit. False when
// L is not above FIXED_ONE, when z is 0 or when the spaced zoom comes out negative.
bool spaced_zoom(fixed_t limit, fixed_t z, fixed_t *spaced);

// Zoom factor of spaced zoom s for limit L > FIXED_ONE.
fixed_t get_zoom_factor(fixed_t limit, fixed_t s);

} // namespace vantrel
