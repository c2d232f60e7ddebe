// rounds.h - figures of a benchmark round, printed as "round KEY VALUE" lines for the report
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace vantrel::bench {

inline double median(std::vector<double> values)
{
	if (values.empty())
		return 0;
	std::sort(values.begin(), values.end());
	const size_t n = values.size();
	return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One figure of one round. bench/summary.awk turns the rounds of a key into
// its median and its lowest and highest round.
inline void print_round(const std::string &key, double value)
{
	std::printf("round %s %.6g\n", key.c_str(), value);
	std::fflush(stdout);
}

// Takes --name=VALUE out of argv; the default when it is not there.
long take_option(int &argc, char **argv, const char *name, long fallback);

} // namespace vantrel::bench
