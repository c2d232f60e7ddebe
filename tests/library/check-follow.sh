#!/usr/bin/env bash
# check-follow.sh - runs the follow demo shortly on the simulator and checks its scored summary,
# plot and snapshot
#
#   check-follow.sh HOST CAMSIM DURATION MAX_MEAN_DEG MAX_WORST_DEG [--given-bus]
#
# MAX_WORST_DEG bounds the error once the view has caught up, from 2 s on: before, the
# worst error is the ball's distance when following begins, which is how long the
# machine took to start the script (under emulation, most of a second of the ball's
# 23 degrees a second).
#
# With --given-bus the bus is started here and handed to demo.sh with --bus,
# which must use it and leave it running.
set -euo pipefail

[ $# -ge 5 ] || { echo "usage: $0 HOST CAMSIM DURATION MAX_MEAN_DEG MAX_WORST_DEG [--given-bus]" >&2; exit 2; }
host=$1 camsim=$2 duration=$3 max_mean=$4 max_worst=$5
given_bus=0
[ "${6:-}" != --given-bus ] || given_bus=1

top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-follow-test.XXXXXX")
daemon_pid=""
cleanup() {
	if [ -n "$daemon_pid" ]; then
		kill -TERM "$daemon_pid" 2>/dev/null || true
	fi
	rm -rf "$work"
}
trap cleanup EXIT

bus_args=()
if [ $given_bus -eq 1 ]; then
	. "$top/tests/library/private_bus.sh"
	start_private_bus "$work"
	bus_args=(--bus "$bus")
fi

"$top/scripts/demo.sh" --no-build --host "$host" --camsim "$camsim" "${bus_args[@]}" \
	--duration "$duration" --out "$work/out" -- --plain | tee "$work/output"

summary=$work/out/follow-summary.txt
[ -s "$summary" ] || { echo "FAIL: no summary" >&2; exit 1; }
cat "$summary"

value() {
	awk -v key="$1" '$1 == key && $2 == "=" { print $3; found = 1 } END { exit !found }' "$summary"
}
mean=$(value mean_error)
# The worst error from 2 s on, from the data of each tick (error in column 7).
worst=$(awk '!/^#/ && $1 >= 2 && $7 > w { w = $7 } END { print w + 0 }' "$work/out/follow.dat")
samples=$(value samples)
lost=$(value lost_samples)

# The summary is scored on the simulator's ticks (50 a second); a loaded
# machine may run fewer, but not almost none.
min_samples=$(awk -v d="$duration" 'BEGIN { printf "%d", d * 50 / 4 }')
# shellcheck source=../support/expect.sh
. "$(dirname "$0")/../support/expect.sh"
holds() { # an awk condition
	awk "BEGIN { exit !($1) }"
}
expect "samples $samples >= $min_samples" holds "$samples >= $min_samples"
expect "mean error $(awk -v m="$mean" 'BEGIN { printf "%.2f", m * 180 }') <= $max_mean degrees" \
	holds "$mean * 180 <= $max_mean"
expect "worst error from 2 s on $(awk -v m="$worst" 'BEGIN { printf "%.2f", m * 180 }') <= $max_worst degrees" \
	holds "$worst * 180 <= $max_worst"
expect "object out of view in $lost of $samples samples" holds "$lost * 10 <= $samples"

magic() {
	[ "$(head -c "$(( ${#2} / 2 ))" "$1" | od -An -tx1 | tr -d ' \n')" = "$2" ]
}
expect "status lines" grep -q '^t= *[0-9.]* s  tracking  ball [0-9]* x=' "$work/output"
expect "scored against the ground truth" grep -q '^follow: [0-9]* samples, mean error' "$work/output"
expect "PNG plot" magic "$work/out/follow.png" 89504e470d0a1a0a
if grep -q 'serves no pictures' "$work/output"; then
	echo "ok   no snapshot: this simulator serves no pictures"
else
	expect "JPEG snapshot" magic "$work/out/follow-snapshot.jpg" ffd8ff
fi
expect "data file" test -s "$work/out/follow.dat"
expect "the script's run" grep -q '^class = ball$' "$work/out/follow-run.txt"
# The ball is never lost on the example camera, and the report named it from its number.
expect "never lost" grep -q '^lost_episodes = 0$' "$summary"
expect "the object behind the number" grep -q '^object = ball$' "$summary"
if [ $given_bus -eq 1 ]; then
	expect "the given bus still runs" kill -0 "$daemon_pid"
fi
exit $fail
