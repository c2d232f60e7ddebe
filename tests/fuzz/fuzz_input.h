// fuzz_input.h - reads fixed-width little-endian fields from a fuzz input, zeros past its end
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantrel::fuzz {

// Hands out consecutive fields through one shared offset that bits() advances, so the order of
// calls decides which bytes each field gets.
class Input
{
public:
	Input(const uint8_t *data, size_t size) : data_(data), size_(size) { }

	// At most 8 bytes, or the shift reaches the width of value; the bytes 34 12 give 0x1234.
	uint64_t bits(unsigned bytes)
	{
		uint64_t value = 0;
		for (unsigned i = 0; i < bytes; ++i) {
			const uint64_t byte = offset_ < size_ ? data_[offset_] : 0;
			value |= byte << (8 * i);
			++offset_;
		}
		return value;
	}

	uint8_t u8() { return static_cast<uint8_t>(bits(1)); }
	int32_t i32() { return static_cast<int32_t>(static_cast<uint32_t>(bits(4))); }
	int64_t i64() { return static_cast<int64_t>(bits(8)); }

	double f64()
	{
		const uint64_t raw = bits(8);
		double value;
		std::memcpy(&value, &raw, sizeof(value));
		return value;
	}

private:
	// Borrowed, not copied: the buffer must outlive this object.
	const uint8_t *data_;
	size_t size_;
	size_t offset_ = 0;
};

} // namespace vantrel::fuzz
