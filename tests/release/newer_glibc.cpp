// newer_glibc.cpp - a call of glibc 2.34's close_range: a module needing a newer glibc
#include <unistd.h>

int vantrel_release_test_close_range();

int vantrel_release_test_close_range()
{
	return close_range(3, ~0U, 0);
}
