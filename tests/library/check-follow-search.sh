#!/usr/bin/env bash
# check-follow-search.sh - follow.lua loses a walker that comes back out of the window the
# search starts with, and must find it again by searching round where the view stopped
#
#   check-follow-search.sh HOST CAMSIM
#
# The camera is the suite's heads (bench/scenes/heads.conf) with return-elsewhere.conf; the
# example head (view 1) follows. Checked: lost once, the stop in time, found again, never
# further from where it stopped than the search's bound, and following at the end.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 HOST CAMSIM" >&2; exit 2; }
host=$1 camsim=$2

top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-follow-search.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat "$top/bench/scenes/heads.conf" "$top/tests/library/return-elsewhere.conf" >"$work/camera.conf"
"$top/scripts/demo.sh" --no-build --no-plot --host "$host" --camsim "$camsim" \
	--camera "$work/camera.conf" --duration 18 --out "$work/out" -- --view 1 --plain \
	>"$work/output" 2>&1 || { cat "$work/output"; echo "FAIL: the run failed" >&2; exit 1; }

run=$work/out/follow-run.txt summary=$work/out/follow-summary.txt
[ -s "$run" ] && [ -s "$summary" ] || { cat "$work/output"; echo "FAIL: no run or summary" >&2; exit 1; }
grep -E '^(lost|found|final_mode|search_bound) ' "$run"
grep -E '^(lost_episodes|travel_while_lost|stop_late_s) ' "$summary"

key() { # FILE KEY: the first value of KEY
	awk -v key="$2" '$1 == key && $2 == "=" { print $3; exit }' "$1"
}
# shellcheck source=../support/expect.sh
. "$(dirname "$0")/../support/expect.sh"
holds() { # an awk condition
	awk "BEGIN { exit !($1) }"
}
lost=$(grep -c '^lost = ' "$run" || true)
found=$(grep -c '^found = ' "$run" || true)
expect "lost once ($lost)" holds "$lost == 1"
expect "found again ($found)" holds "$found == 1"
expect "following at the end" grep -q '^final_mode = tracking$' "$run"
late=$(key "$summary" stop_late_s) tick=$(key "$run" tick_s)
expect "the stop sent $late s after the coasting time, within a tick" holds "$late <= $tick + 0.001"
# The view brakes a little past a point at the bound: a few degrees.
travel=$(key "$summary" travel_while_lost) bound=$(key "$run" search_bound)
expect "travel while lost $(awk -v t="$travel" 'BEGIN { printf "%.1f", t * 180 }') degrees within the bound of $(awk -v b="$bound" 'BEGIN { printf "%.0f", b * 180 }') and 5 for braking" \
	holds "$travel * 180 <= $bound * 180 + 5"
exit "$fail"
