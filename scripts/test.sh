#!/usr/bin/env bash
# test.sh - builds and runs the whole test suite: workstation, sanitizers, fuzzing, armhf
#
# Each stage installs what it needs first. Stages can be chosen for a quicker
# local run, e.g. `scripts/test.sh native`; with no argument all of them run:
#   native   RelWithDebInfo build, every CTest test
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer build, every CTest test
#   bench    the benchmarks built and run once, briefly: each measurement works and
#            the report's arithmetic holds (the figures of a short run judge nothing);
#            the scene suite likewise (scripts/scene-suite.sh --quick)
#   fuzz     libFuzzer targets for a minute in all
#   armhf    cross build for 32-bit ARM, tests under qemu-arm
#   arm64    cross build for 64-bit ARM, tests under qemu-aarch64
#
# Each stage runs in scripts/hermetic.sh: with an empty /tmp and /dev/shm and a
# HOME of its own (as root; otherwise TMPDIR and HOME of its own), so that no
# stage sees what an earlier run or stage left there. The build folders in the
# checkout and the browser test's npm packages stay, so reruns are quick.
set -euo pipefail

cd "$(dirname "$0")/.."
top=$(pwd)

jobs=$(nproc)
failed=()

stage_begin() {
	echo
	echo "=== $1 ($(date -u +%H:%M:%S))"
	stage_start=$(date +%s)
}

stage_end() {
	echo "=== $1 done in $(($(date +%s) - stage_start)) s"
}

run_ctest() {
	local dir=$1
	shift
	ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "$@"
}

# One stage, inside its own /tmp and HOME: exits 1 when it failed.
run_stage() {
	local stage=$1
	case "$stage" in
	native)
		stage_begin native
		cmake --preset default >/dev/null
		cmake --build --preset default -j "$jobs"
		run_ctest build -LE 'soak-long' || failed+=(native)
		stage_end native ;;
	asan)
		stage_begin asan
		cmake --preset asan >/dev/null
		cmake --build --preset asan -j "$jobs"
		ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
			UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
			run_ctest build-asan -LE 'soak-long|fuzz-corpus|hardening' || failed+=(asan)
		stage_end asan ;;
	bench)
		stage_begin bench
		# Status 1 is a target missed, which a short run cannot tell; 2 is a
		# measurement (or the build) that failed.
		bench_status=0
		VANTREL_BENCH_QUICK=1 VANTREL_BENCH_JOBS="$jobs" scripts/bench.sh || bench_status=$?
		[ "$bench_status" -le 1 ] || failed+=(bench)
		run_ctest build-bench -L bench || failed+=(bench)
		# The scene suite once, briefly: each run scores and plots (its targets are
		# judged on full runs, scripts/scene-suite.sh).
		scripts/scene-suite.sh --quick --build-dir build-bench --out build-bench/scenes \
			--jobs 3 || failed+=(bench)
		stage_end bench ;;
	fuzz)
		stage_begin fuzz
		if [ -x scripts/fuzz.sh ]; then
			scripts/fuzz.sh 60 || failed+=(fuzz)
		else
			echo "no fuzzers in this tree"
		fi
		stage_end fuzz ;;
	armhf | arm64)
		stage_begin "$stage"
		if [ -x scripts/cross-suite.sh ]; then
			scripts/cross-suite.sh "$stage" || failed+=("$stage")
			# The release (every target, checked and compared), once: in the arm64 stage.
			if [ "$stage" = arm64 ] && [ -x scripts/release.sh ]; then
				RELEASE_JOBS=$jobs scripts/release.sh || failed+=(release)
			fi
		else
			echo "no cross build in this tree"
		fi
		stage_end "$stage" ;;
	esac
	[ ${#failed[@]} -eq 0 ]
}

if [ "${1:-}" = --one-stage ]; then
	run_stage "$2"
	exit
fi

stages=("$@")
if [ ${#stages[@]} -eq 0 ]; then
	stages=(native asan bench fuzz armhf arm64)
fi
for stage in "${stages[@]}"; do
	case "$stage" in
	native | asan | bench | fuzz | armhf | arm64) ;;
	*)
		echo "test.sh: unknown stage '$stage'" >&2
		exit 2 ;;
	esac
done

scripts/deps.sh build test

for stage in "${stages[@]}"; do
	scripts/hermetic.sh bash "$top/scripts/test.sh" --one-stage "$stage" || failed+=("$stage")
done

cd "$top"
if [ ${#failed[@]} -gt 0 ]; then
	echo "FAILED stages: ${failed[*]}"
	exit 1
fi
echo "All stages passed: ${stages[*]}"
