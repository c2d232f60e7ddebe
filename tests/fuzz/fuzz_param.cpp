// fuzz_param.cpp - the speed parameter's text parser against an independent reference
//
// The input is the parameter's text, any bytes; the module sees it up to the
// first NUL, as the parameter library would hand it over. Besides the parser
// itself, the fraction "getMaxSpeed" makes of the value is checked too.
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <string>

#include "fixed_point.h"
#include "fuzz_check.h"
#include "fuzz_target.h"
#include "reference.h"
#include "speed_param.h"

namespace ref = vantrel::reference;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	ref::self_check();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text(reinterpret_cast<const char *>(data), size);

	const int32_t got = vantrel::parse_param_int(text.c_str());
	const int32_t want = ref::parse_int(text.c_str());
	FUZZ_CHECK(got == want, "parse_param_int gave %" PRId32 ", expected %" PRId32, got, want);

	const double speed = vantrel::fixed_to_double(vantrel::speed_fraction(got));
	const uint64_t expected = ref::to_double_bits(ref::div(ref::from_int(want), 100 << 16));
	uint64_t bits;
	std::memcpy(&bits, &speed, sizeof(bits));
	FUZZ_CHECK(bits == expected, "getMaxSpeed of %" PRId32 " percent gave %a", want, speed);
	return 0;
}
