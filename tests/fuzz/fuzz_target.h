// fuzz_target.h - the two functions every fuzz target defines, as libFuzzer calls them
#pragma once

#include <cstddef>
#include <cstdint>

// Called once before the first input.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);

// One input; a broken property aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
