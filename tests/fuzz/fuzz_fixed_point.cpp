// fuzz_fixed_point.cpp - the Q16.16 operations against the exact reference model
//
// Input layout (little endian, missing bytes read as zero):
//   0..3   a      first fixed_t operand
//   4..7   b      second fixed_t operand (fixed_div is skipped when b is 0)
//   8..15  x      a double, as its bit pattern
//   16..23 m      a signed integer mantissa ...
//   24     k      ... scaled by 2^-(k % 96): doubles near the rounding halves
//   25     steps  then moved by (steps % 16) - 8 units in the last place
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fixed_point.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "reference.h"

namespace ref = vantrel::reference;

namespace {

void check_integer_operations(int32_t a, int32_t b)
{
	FUZZ_CHECK(vantrel::fixed_from_int(a) == ref::from_int(a), "fixed_from_int(%" PRId32 ")",
		   a);
	FUZZ_CHECK(vantrel::fixed_add(a, b) == ref::add(a, b),
		   "fixed_add(%" PRId32 ", %" PRId32 ")", a, b);
	FUZZ_CHECK(vantrel::fixed_sub(a, b) == ref::sub(a, b),
		   "fixed_sub(%" PRId32 ", %" PRId32 ")", a, b);
	FUZZ_CHECK(vantrel::fixed_mul(a, b) == ref::mul(a, b),
		   "fixed_mul(%" PRId32 ", %" PRId32 ") = %" PRId32 ", expected %" PRId32, a, b,
		   vantrel::fixed_mul(a, b), ref::mul(a, b));
	if (b != 0)
		FUZZ_CHECK(vantrel::fixed_div(a, b) == ref::div(a, b),
			   "fixed_div(%" PRId32 ", %" PRId32 ") = %" PRId32 ", expected %" PRId32,
			   a, b, vantrel::fixed_div(a, b), ref::div(a, b));

	const double d = vantrel::fixed_to_double(a);
	uint64_t bits;
	std::memcpy(&bits, &d, sizeof(bits));
	FUZZ_CHECK(bits == ref::to_double_bits(a), "fixed_to_double(%" PRId32 ") = %a", a, d);
}

void check_from_double(double x)
{
	const int32_t got = vantrel::fixed_from_double(x);
	const int32_t want = ref::from_double(x);
	FUZZ_CHECK(got == want, "fixed_from_double(%a) = %" PRId32 ", expected %" PRId32, x, got,
		   want);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	ref::self_check();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	vantrel::fuzz::Input input(data, size);

	const int32_t a = input.i32();
	const int32_t b = input.i32();
	check_integer_operations(a, b);
	check_integer_operations(b, a);

	check_from_double(input.f64());

	const int64_t m = input.i64();
	const int k = input.u8() % 96;
	const int steps = input.u8() % 16 - 8;
	double near = std::ldexp(static_cast<double>(m), -k);
	const double direction = steps < 0 ? -HUGE_VAL : HUGE_VAL;
	for (int i = 0; i < std::abs(steps); ++i)
		near = std::nextafter(near, direction);
	check_from_double(near);
	check_from_double(-near);
	return 0;
}
