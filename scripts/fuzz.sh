#!/usr/bin/env bash
# fuzz.sh - builds the libFuzzer targets with clang and fuzzes each of them for a while
#
#   scripts/fuzz.sh [SECONDS]        (default 30)
#
# The targets run side by side, each for SECONDS, so the wall time is about
# SECONDS plus the build. Each starts from its seed corpus in
# tests/fuzz/corpus/<target>/ and from what earlier runs found in
# build-fuzz/corpus/<target>/ (only the latter is written to). A crash, a
# sanitizer report, a failed check, a leak or a timeout fails the script; the
# input that did it is kept as build-fuzz/artifacts/<target>-<kind>-<hash> and
# replays with build-fuzz/tests/fuzz/fuzz_<target> <file>.
#
# Environment:
#   VANTREL_FUZZ_FORK=N   N fuzzing processes per target (libFuzzer -fork=N),
#                         for long runs on a machine with cores to spare
#   VANTREL_FUZZ_TARGETS  targets to run (default: "fixed_point zoom param description
#                         store point")
#
# Long run, as done before a release: scripts/fuzz.sh 3600
set -euo pipefail

cd "$(dirname "$0")/.."
seconds=${1:-30}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
	echo "usage: scripts/fuzz.sh [SECONDS]" >&2
	exit 2
fi

read -ra targets <<<"${VANTREL_FUZZ_TARGETS:-fixed_point zoom param description store point}"
fork=${VANTREL_FUZZ_FORK:-0}
build="build-fuzz"

scripts/deps.sh test

cmake -S . -B "$build" -G Ninja \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCMAKE_C_COMPILER=clang-14 \
	-DCMAKE_CXX_COMPILER=clang++-14 \
	-DVANTREL_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

# A small quarantine keeps five ASan processes within a small machine's
# memory; options already set by the caller come later and win.
export ASAN_OPTIONS="quarantine_size_mb=64${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

mkdir -p "$build/artifacts" "$build/logs"
pids=()
for target in "${targets[@]}"; do
	mkdir -p "$build/corpus/$target"
	args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
		-artifact_prefix="$build/artifacts/$target-")
	[ "$fork" -gt 0 ] && args+=(-fork="$fork")
	echo "fuzzing $target for $seconds s (log: $build/logs/$target.log)"
	"$build/tests/fuzz/fuzz_$target" "${args[@]}" \
		"$build/corpus/$target" "tests/fuzz/corpus/$target" \
		>"$build/logs/$target.log" 2>&1 &
	pids+=($!)
done

failed=()
for i in "${!targets[@]}"; do
	target=${targets[$i]}
	if wait "${pids[$i]}"; then
		runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$target.log" | tail -1)
		echo "$target: no failure in ${runs:-?} runs"
	else
		failed+=("$target")
		echo "$target: FAILED"
		tail -n 40 "$build/logs/$target.log"
	fi
done

if [ ${#failed[@]} -gt 0 ]; then
	echo "fuzz.sh: failures in: ${failed[*]}; inputs in $build/artifacts/" >&2
	exit 1
fi
