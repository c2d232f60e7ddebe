#!/usr/bin/env bash
# gates_test.sh - the benchmark gates on the module and on two broken builds of it
#
#   bench/gates_test.sh BUILD_DIR    (a build with VANTREL_BUILD_BENCH=ON, built)
#
# Runs the sections with pass/fail gates that do not depend on the machine's
# load (alloc, instr; short runs, VANTREL_BENCH_QUICK=1) five times on the
# module built and once on each broken copy (bench/CMakeLists.txt): about 2 us
# of busy work in every move, one heap allocation more in every
# getViewAreaWidth. Holds when every run on the module meets every gate with
# the same verdicts and the same gate figures (allocation counts exactly,
# the module's own instruction counts within 3 %), and each broken copy misses the
# gate meant for it and meets the other's.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=$(cd "${1:?usage: gates_test.sh BUILD_DIR}" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
	echo "gates_test: $*" >&2
	failures=$((failures + 1))
}

# One run of the gated sections: NAME [MODULE]; its status, report and verdicts
# are left in $tmp/NAME.
run() {
	local name=$1 module=${2:-}
	local status=0
	VANTREL_BENCH_QUICK=1 VANTREL_BENCH_BUILD="$build" VANTREL_BENCH_OUT="$tmp/$name" \
		VANTREL_BENCH_MODULE="$module" \
		"$build/bench/vantrel-bench-bus" -- "$top/scripts/bench.sh" alloc instr \
		>"$tmp/$name.report" 2>"$tmp/$name.err" || status=$?
	echo "$status" >"$tmp/$name.status"
	if [ "$status" -gt 1 ]; then
		fail "$name: a measurement failed (status $status):"
		cat "$tmp/$name.err" >&2
	fi
}
mkdir -p "$tmp"/clean.{1..5} "$tmp/spin" "$tmp/alloc"

for i in 1 2 3 4 5; do
	run "clean.$i"
done
run spin "$build/bench/libvantrel-fault-move-spin.so"
run alloc "$build/bench/libvantrel-fault-width-alloc.so"

verdict() { # RUN KEY
	awk -F'\t' -v key="$2" '$1 == key { print $2 }' "$tmp/$1/verdicts.txt"
}
# The gates' figures of a run: KEY MEDIAN for the allocation and instruction gates.
gate_figures() { # RUN PATTERN
	awk -F'\t' -v pattern="$2" '$1 == "fig" && $2 ~ pattern { print $2, $3 }' \
		"$tmp/$1/results.txt" | sort
}

# Every run on the module meets every gate, with the same verdicts.
for i in 1 2 3 4 5; do
	[ "$(cat "$tmp/clean.$i.status")" = 0 ] || {
		fail "clean run $i missed a gate:"
		grep MISSED "$tmp/clean.$i.report" >&2 || true
	}
	[ -s "$tmp/clean.$i/verdicts.txt" ] || fail "clean run $i: no verdicts"
	cmp -s "$tmp/clean.1/verdicts.txt" "$tmp/clean.$i/verdicts.txt" ||
		fail "clean runs 1 and $i: verdicts differ"
	# Allocation counts of the gates: the same number in every run.
	diff <(gate_figures clean.1 '\.(own|bare_own)\.allocs$') \
		<(gate_figures "clean.$i" '\.(own|bare_own)\.allocs$') >/dev/null ||
		fail "clean runs 1 and $i: the gates' allocation counts differ"
	# Instruction counts of the module's own: within 3 % of each other (a third
	# of the budgets' margin; the bus functions' move by up to 2 %).
	paste -d' ' <(gate_figures clean.1 '\.own\.instr$') \
		<(gate_figures "clean.$i" '\.own\.instr$') | awk '
		$1 != $3 { print "key mismatch", $1, $3; bad = 1; next }
		{ d = $2 - $4; if (d < 0) d = -d; if (d > 0.03 * $2) { print $1, $2, $4; bad = 1 } }
		END { exit bad }' >&2 || fail "clean runs 1 and $i: the module's own instructions differ"
done

# The spin in move: the instruction gate of move misses; allocations are met.
[ "$(cat "$tmp/spin.status")" = 1 ] || fail "the move spin build: status $(cat "$tmp/spin.status"), 1 expected"
[ "$(verdict spin instr.move.own.instr)" = MISSED ] ||
	fail "the move spin build meets move's instruction gate"
[ "$(verdict spin instr.move.module_over_bare)" = MISSED ] ||
	fail "the move spin build meets move's whole-process instruction gate"
[ "$(verdict spin alloc.move.own.allocs)" = met ] ||
	fail "the move spin build misses move's allocation gate"

# The extra allocation in getViewAreaWidth: its allocation gate misses, and only
# its own (getMaxZoomFactorWithoutUpscaling sends the same message).
[ "$(cat "$tmp/alloc.status")" = 1 ] || fail "the width allocation build: status $(cat "$tmp/alloc.status"), 1 expected"
[ "$(verdict alloc alloc.getViewAreaWidth.own.allocs)" = MISSED ] ||
	fail "the width allocation build meets getViewAreaWidth's allocation gate"
[ "$(verdict alloc alloc.getMaxZoomFactorWithoutUpscaling.own.allocs)" = met ] ||
	fail "the width allocation build misses getMaxZoomFactorWithoutUpscaling's allocation gate"
[ "$(verdict alloc instr.move.own.instr)" = met ] ||
	fail "the width allocation build misses move's instruction gate"

if [ "$failures" -ne 0 ]; then
	for r in clean.1 spin alloc; do
		echo "--- $r" >&2
		cat "$tmp/$r.report" >&2
	done
	exit 1
fi
echo "gates_test: five runs on the module met every gate alike; each broken build missed its gate"
