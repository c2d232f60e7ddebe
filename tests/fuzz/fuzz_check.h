// fuzz_check.h - reports a broken property and aborts, so the fuzzer records the input
#pragma once

#include <cstdio>
#include <cstdlib>

// printf-style message with the values that disagree; abort() is what
// libFuzzer and the corpus replay both treat as a failure.
#define FUZZ_CHECK(condition, ...)                                                                 \
	do {                                                                                       \
		if (!(condition)) {                                                                \
			std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__,      \
				     #condition);                                                  \
			std::fprintf(stderr, __VA_ARGS__);                                         \
			std::fputc('\n', stderr);                                                  \
			std::abort();                                                              \
		}                                                                                  \
	} while (0)
