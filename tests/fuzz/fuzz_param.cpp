// fuzz_param.cpp - the speed parameter's text parser against an independent reference
//
// The input is the parameter's text, any bytes; the module sees it up to the
// first NUL, as the parameter library would hand it over. Besides the parser
// itself, the whole "getMaxSpeed" callback runs on the text, so the fraction
// handed back and the release of the text are checked too.
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "fuzz_standins.h"
#include "fuzz_target.h"
#include "max_speed.h"
#include "reference.h"

namespace ref = vantrel::reference;
using vantrel::fuzz::platform;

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

	platform.param_text = text;
	platform.param_error = 0;
	const uint32_t before = platform.doubles_allocated;
	const lua_env_value_t handles[] = { 1 };
	vantrel::orbVantrel_glue_get_max_speed(1, handles);
	FUZZ_CHECK(platform.doubles_allocated == before + 1, "no result handed back");

	const uint64_t expected = ref::to_double_bits(ref::div(ref::from_int(want), 100 << 16));
	uint64_t bits;
	std::memcpy(&bits, &platform.last_double, sizeof(bits));
	FUZZ_CHECK(bits == expected, "getMaxSpeed of %" PRId32 " percent gave %a", want,
		   platform.last_double);
	return 0;
}
