#!/usr/bin/env bash
# soak.sh - the million-call soak: mixed calls with faults, resident memory flat, no leak
#
#   scripts/soak.sh [native|asan]...    (default: native)
#
#   native   RelWithDebInfo build (build/), `ctest -L soak-long`: 10^6 calls,
#            resident memory after warm-up and at the end within a fixed slack
#   asan     AddressSanitizer build (build-asan/), the same run with the leak
#            checker at exit (resident size not compared: ASan holds memory back)
#
# VANTREL_SOAK_CALLS overrides the number of calls, VANTREL_SOAK_FAULT_EVERY
# the calls between two faults (2000). The CI run (10^5 calls) is the test
# labelled "soak" in every build.
set -euo pipefail

cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(native)

scripts/deps.sh build test

status=0
for stage in "${stages[@]}"; do
	case "$stage" in
	native) preset=default build=build ;;
	asan) preset=asan build=build-asan ;;
	*)
		echo "soak.sh: unknown stage '$stage'" >&2
		exit 2 ;;
	esac
	echo "=== soak ($stage)"
	cmake --preset "$preset" >/dev/null
	cmake --build --preset "$preset" --target soak_test
	start=$(date +%s)
	ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
		UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
		ctest --test-dir "$build" -L soak-long --output-on-failure --verbose \
		|| status=1
	echo "=== soak ($stage) done in $(($(date +%s) - start)) s"
done
exit $status
