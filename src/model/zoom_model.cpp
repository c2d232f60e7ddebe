// zoom_model.cpp - the zoom limit and the spaced-zoom scale: 1/zoom = (1 - s) + s/L
#include "zoom_model.h"

namespace vantrel {

fixed_t zoom_limit(int32_t image_width, int32_t window_width)
{
	// A width that is a multiple of 65536 is 0 in Q16.16: no limit, not a SIGFPE.
	const fixed_t divisor = fixed_from_int(window_width);
	if (divisor == 0)
		return FIXED_FAILURE;
	return fixed_div(fixed_from_int(image_width), divisor);
}

bool spaced_zoom(fixed_t limit, fixed_t z, fixed_t *spaced)
{
	if (limit <= FIXED_ONE)
		return false;
	if (z == 0)
		return false;

	const fixed_t n = fixed_div(limit, fixed_sub(FIXED_ONE, limit));
	const fixed_t k = fixed_div(fixed_sub(FIXED_ONE, z), z);
	const fixed_t s = fixed_mul(n, k);
	if (s < 0)
		return false;

	*spaced = s;
	return true;
}

fixed_t get_zoom_factor(fixed_t limit, fixed_t s)
{
	// With s in 0..FIXED_ONE and limit > FIXED_ONE, d is at least 2.
	const fixed_t q = fixed_div(s, limit);
	const fixed_t d = fixed_add(fixed_sub(FIXED_ONE, s), q);
	return fixed_div(FIXED_ONE, d);
}

} // namespace vantrel
