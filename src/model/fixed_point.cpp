// fixed_point.cpp - Q16.16 to double through the platform's conversion table
#include "fixed_point.h"

#include "fixed_table.h"

namespace vantrel {

double fixed_to_double(fixed_t q)
{
	// Entry 16 is the factor for 16 fraction bits, 2^-16.
	return static_cast<double>(q) * fx_xtod_tab[16];
}

} // namespace vantrel
