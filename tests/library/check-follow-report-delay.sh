#!/usr/bin/env bash
# check-follow-report-delay.sh - follow.lua learns how late a head reports its position, and
# places the pictures with the pose read that much later
#
#   check-follow-report-delay.sh HOST CAMSIM
#
# The example head of the suite (bench/scenes/heads.conf, view 1) follows the cyclist of
# sharp-turns.conf twice at once: reporting its position at once, and 0.12 s late. The
# delay learnt (follow-run.txt) must be near none for the first and tell the second's,
# less its uncertainty: at least half of it above the first, never more than it.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 HOST CAMSIM" >&2; exit 2; }
host=$1 camsim=$2

top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-follow-report-delay.XXXXXX")
trap 'rm -rf "$work"' EXIT

run() { # NAME REPORT_DELAY
	awk -v delay="$2" '/^\[view 2\]/ { exit }
		/^report_delay/ { print "report_delay = " delay; next } { print }' \
		"$top/bench/scenes/heads.conf" >"$work/$1.conf"
	cat "$top/bench/scenes/sharp-turns.conf" >>"$work/$1.conf"
	"$top/scripts/demo.sh" --no-build --no-plot --host "$host" --camsim "$camsim" \
		--camera "$work/$1.conf" --duration 15 --out "$work/$1" -- --view 1 --plain \
		>"$work/$1.log" 2>&1 || { cat "$work/$1.log"; echo "FAIL: the run $1 failed" >&2; return 1; }
}
run prompt 0 & prompt=$!
run late 0.12 & late=$!
status=0
wait $prompt || status=1
wait $late || status=1
[ $status -eq 0 ] || exit 1

learnt() {
	awk '$1 == "report_delay_s" && $2 == "=" { print $3; found = 1 } END { exit !found }' \
		"$work/$1/follow-run.txt"
}
prompt=$(learnt prompt) late=$(learnt late)
# shellcheck source=../support/expect.sh
. "$(dirname "$0")/../support/expect.sh"
holds() { # an awk condition
	awk "BEGIN { exit !($1) }"
}
expect "reporting at once: $prompt s learnt, at most 0.05" holds "$prompt <= 0.05"
expect "reporting 0.12 s late: $late s learnt, 0.06 to 0.12 s more than $prompt" \
	holds "$late - $prompt >= 0.06 && $late - $prompt <= 0.12"
exit $fail
