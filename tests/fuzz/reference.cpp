// reference.cpp - exact integer models of the Q16.16 operations and the parameter parser
#include "reference.h"

#include <cinttypes>
#include <cstring>

#include "fixed_point_answers.h"
#include "fuzz_check.h"

namespace vantrel::reference {

namespace {

constexpr int64_t TWO_31 = int64_t(1) << 31;
constexpr int64_t TWO_32 = int64_t(1) << 32;

int bit_length(uint64_t v)
{
	int length = 0;
	for (; v != 0; v >>= 1)
		++length;
	return length;
}

// Floor of n / d for d > 0, whatever the sign of n.
int64_t floor_div(int64_t n, int64_t d)
{
	int64_t q = n / d;
	if (n % d != 0 && n < 0)
		--q;
	return q;
}

// n rounded to 53 significant bits, ties to even: what a double holding n
// times any power of two keeps of it.
uint64_t round_to_double_precision(uint64_t n)
{
	const int length = bit_length(n);
	if (length <= 53)
		return n;

	const int dropped = length - 53;
	uint64_t kept = n >> dropped;
	const uint64_t rest = n & ((uint64_t(1) << dropped) - 1);
	const uint64_t half = uint64_t(1) << (dropped - 1);
	if (rest > half || (rest == half && (kept & 1) != 0))
		++kept;
	return kept << dropped; // at most 2^63 since n < 2^63
}

} // namespace

int32_t wrap32(int64_t v)
{
	int64_t r = v % TWO_32;
	if (r < 0)
		r += TWO_32;
	if (r >= TWO_31)
		r -= TWO_32;
	return static_cast<int32_t>(r);
}

int32_t from_int(int32_t n)
{
	return wrap32(int64_t(n) * 65536);
}

int32_t add(int32_t a, int32_t b)
{
	return wrap32(int64_t(a) + b);
}

int32_t sub(int32_t a, int32_t b)
{
	return wrap32(int64_t(a) - b);
}

int32_t div(int32_t a, int32_t b)
{
	// |a| * 65536 < 2^48, so 2|num| + |den| cannot overflow.
	const int64_t num = int64_t(a) * 65536;
	const uint64_t n = num < 0 ? uint64_t(-num) : uint64_t(num);
	const uint64_t d = b < 0 ? uint64_t(-int64_t(b)) : uint64_t(b);
	// floor(n/d + 1/2): the magnitude rounded, halves away from zero.
	const uint64_t magnitude = (2 * n + d) / (2 * d);
	const bool negative = (num < 0) != (b < 0);
	return wrap32(negative ? -int64_t(magnitude) : int64_t(magnitude));
}

int32_t mul(int32_t a, int32_t b)
{
	// |a * b| <= 2^62.
	const int64_t product = int64_t(a) * b;
	return wrap32(floor_div(product + 32768, 65536));
}

int32_t from_double(double x)
{
	uint64_t bits;
	std::memcpy(&bits, &x, sizeof(bits));
	const bool negative = (bits >> 63) != 0;
	const unsigned field = static_cast<unsigned>(bits >> 52) & 0x7ff;
	const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);

	if (field == 0x7ff) {
		if (fraction != 0)
			return 0; // NaN
		return negative ? INT32_MIN : INT32_MAX;
	}

	// |x| = m * 2^e exactly.
	const uint64_t m = field == 0 ? fraction : fraction | (uint64_t(1) << 52);
	const int e = field == 0 ? -1074 : int(field) - 1075;
	if (m == 0)
		return 0; // ±0.0 takes the x <= 0 branch: -0.5 truncates to 0

	// y = x * 65536 is exact in double: a power-of-two scale of a value far
	// from the overflow limit. |y| = m * 2^k.
	const int k = e + 16;

	// |y| >= 2^32 puts |t| beyond both saturation limits.
	if (bit_length(m) - 1 + k >= 32)
		return negative ? INT32_MIN : INT32_MAX;

	// For x > 0, t = RN(y + 0.5); otherwise t = RN(y - 0.5) = -RN(|y| + 0.5),
	// round-to-nearest-even being symmetric. Either way |t| = RN(|y| + 0.5),
	// and the result is floor(|t|) with the sign of x.
	if (k < -63) {
		// |y| < 2^-11: |y| + 0.5 stays far below 1 - 2^-54, the point from
		// which it would round up to 1.0.
		return 0;
	}

	// Count |y| + 0.5 in units of 2^u, u its lowest bit, so that it is the
	// integer n < 2^63 and rounding to double precision is exact integer work.
	const int u = k < -1 ? k : -1;
	const uint64_t n = (m << (k - u)) + (uint64_t(1) << (-1 - u));
	const uint64_t t = round_to_double_precision(n);
	const uint64_t whole = t >> (-u);

	if (!negative)
		return whole >= uint64_t(TWO_31) ? INT32_MAX : static_cast<int32_t>(whole);
	// t <= -2147483649.0 saturates; above that, truncation reaches -2^31 at most.
	return whole >= uint64_t(TWO_31) + 1 ? INT32_MIN : static_cast<int32_t>(-int64_t(whole));
}

uint64_t to_double_bits(int32_t q)
{
	if (q == 0)
		return 0;

	// |q| < 2^32 fits the 53-bit significand: the value is exact.
	const uint64_t sign = q < 0 ? uint64_t(1) << 63 : 0;
	const uint64_t magnitude = q < 0 ? uint64_t(-int64_t(q)) : uint64_t(q);
	const int top = bit_length(magnitude) - 1;
	const uint64_t exponent = uint64_t(top - 16 + 1023) << 52;
	const uint64_t fraction = (magnitude << (52 - top)) & ((uint64_t(1) << 52) - 1);
	return sign | exponent | fraction;
}

int32_t parse_int(const char *text)
{
	const char *p = text;
	// The C locale's white space; the module runs in the host's "C" locale.
	while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
		++p;

	bool negative = false;
	if (*p == '+' || *p == '-') {
		negative = *p == '-';
		++p;
	}

	int64_t magnitude = 0;
	for (; *p >= '0' && *p <= '9'; ++p) {
		magnitude = magnitude * 10 + (*p - '0');
		if (magnitude > TWO_32)
			magnitude = TWO_32; // beyond both limits already
	}

	if (negative)
		return magnitude > TWO_31 ? INT32_MIN : static_cast<int32_t>(-magnitude);
	return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

void self_check()
{
	// Worked by hand from the rounding rules, so that a model error cannot
	// pass for agreement with the module.
	for (const answers::FromDouble &c : answers::from_double)
		FUZZ_CHECK(from_double(c.x) == c.q, "from_double(%a) = %" PRId32, c.x,
			   from_double(c.x));
	for (const answers::FromInt &c : answers::from_int)
		FUZZ_CHECK(static_cast<uint32_t>(from_int(c.n)) == c.bits, "from_int(%" PRId32 ")",
			   c.n);
	for (const answers::Binary &c : answers::add)
		FUZZ_CHECK(add(c.a, c.b) == c.result, "add(%" PRId32 ", %" PRId32 ")", c.a, c.b);
	for (const answers::Binary &c : answers::sub)
		FUZZ_CHECK(sub(c.a, c.b) == c.result, "sub(%" PRId32 ", %" PRId32 ")", c.a, c.b);
	for (const answers::Binary &c : answers::div)
		FUZZ_CHECK(div(c.a, c.b) == c.result, "div(%" PRId32 ", %" PRId32 ")", c.a, c.b);
	for (const answers::Binary &c : answers::mul)
		FUZZ_CHECK(mul(c.a, c.b) == c.result, "mul(%" PRId32 ", %" PRId32 ")", c.a, c.b);
	for (const answers::ToDouble &c : answers::to_double) {
		uint64_t bits;
		std::memcpy(&bits, &c.x, sizeof(bits));
		FUZZ_CHECK(to_double_bits(c.q) == bits, "to_double(%" PRId32 ")", c.q);
	}

	static const struct {
		const char *text;
		int32_t value;
	} texts[] = {
		{ "50", 50 },
		{ "-20", -20 },
		{ " 77abc", 77 },
		{ "\t\n\v\f\r+12", 12 },
		{ "xyz", 0 },
		{ "", 0 },
		{ "-", 0 },
		{ "- 5", 0 },
		{ "+-5", 0 },
		{ "0x1f", 0 },
		{ "2147483647", INT32_MAX },
		{ "2147483648", INT32_MAX },
		{ "4294967296", INT32_MAX },
		{ "99999999999", INT32_MAX },
		{ "-2147483648", INT32_MIN },
		{ "-2147483649", INT32_MIN },
		{ "-99999999999", INT32_MIN },
		{ "000000000000000000000042", 42 },
	};
	for (const auto &c : texts)
		FUZZ_CHECK(parse_int(c.text) == c.value, "parse_int(\"%s\")", c.text);
}

} // namespace vantrel::reference
