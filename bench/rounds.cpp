// rounds.cpp - the options every benchmark program takes
#include "rounds.h"

#include <cstdlib>
#include <cstring>

namespace vantrel::bench {

long take_option(int &argc, char **argv, const char *name, long fallback)
{
	const size_t length = std::strlen(name);
	for (int i = 1; i < argc; ++i) {
		if (std::strncmp(argv[i], name, length) != 0 || argv[i][length] != '=')
			continue;
		char *end = nullptr;
		const long value = std::strtol(argv[i] + length + 1, &end, 10);
		// An empty value parses as 0, so the lower bound turns it away too.
		if (*end != '\0' || value < 1) {
			std::fprintf(stderr, "%s: %s wants a positive number\n", argv[0], name);
			std::exit(2);
		}
		// Moves the closing null pointer down too; a repeated option stays in argv and trips the
		// caller's argc check.
		for (int j = i; j < argc; ++j)
			argv[j] = argv[j + 1];
		--argc;
		return value;
	}
	return fallback;
}

} // namespace vantrel::bench
