#!/usr/bin/env bash
# check-characterize-example.sh - characterize.lua --limits --fov on the example camera gives its limits and field of view
#
#   check-characterize-example.sh HOST CAMSIM
#
# Runs examples/characterize.lua through scripts/demo.sh on examples/camera.conf
# (view area 1: pan -1 to 1, tilt -0.5 to 0.5, a field of view of 63 by 35.4
# degrees, and a ball that crosses the scene at up to 23 degrees a second) and
# holds the profile's pan_range, tilt_range and fov to the description's within
# 2 percent; with --zoom 1 2 also the field of view zoomed in to 2x (31.5 by 17.7
# degrees: the ball followed while zooming in and zoomed in), which the report
# says scales as 1 / zoom, unless the report says the ball left the zoomed window.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 HOST CAMSIM" >&2; exit 2; }
host=$1 camsim=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-characterize-example.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$top/tests/support/expect.sh"

status=0
"$top/scripts/demo.sh" --no-build --host "$host" --camsim "$camsim" --out "$work/run" --no-plot \
	--script "$top/examples/characterize.lua" -- --pan -0.1 0.1 --tilt -0.1 0.1 --zoom 1 2 --limits --fov \
	--no-plot --out "$work/measured" >"$work/output" 2>&1 || status=$?
expect "characterize.lua ends well (status $status)" test "$status" -eq 0
profile=$work/measured/profile.conf
cat "$profile" 2>/dev/null || true

# KEY WANT1 WANT2: both numbers within 2 percent (of the larger magnitude for a 0).
within() {
	awk -v key="$1" -v a="$2" -v b="$3" '
		function off(got, want) { d = got - want; if (d < 0) d = -d; w = want < 0 ? -want : want; return d <= 0.02 * w }
		$1 == key && $2 == "=" { found = 1; ok = off($3, a) && off($4, b) }
		END { exit !(found && ok) }' "$profile"
}
expect "pan_range within 2% of -1 1" within pan_range -1 1
expect "tilt_range within 2% of -0.5 0.5" within tilt_range -0.5 0.5
expect "fov within 2% of 63 35.4" within fov 63 35.4
expect "the report gives them in degrees" grep -q "pan limits: -180.00 to 180.00 degrees" \
	"$work/measured/report.txt"
# The report's line of the field of view zoomed in: "at zoom 2.00x: H by V degrees: it scales ...".
zoomed() {
	awk '/^field of view at zoom 2[.]00x: / {
		h = $7; v = $9; found = 1
		ok = (h - 31.5 < 0.63 && 31.5 - h < 0.63 && v - 17.7 < 0.354 && 17.7 - v < 0.354)
		ok = ok && /it scales as 1 \/ zoom/ }
		END { exit !(found && ok) }' "$work/measured/report.txt"
}
# Zoomed in, the window is half as wide and the ball crosses it at up to 23 degrees a
# second: in some runs (the ball's phase when the measurement gets there) it leaves the
# window however it is followed, and the report says the zoomed field of view was not
# measured because the object went out of view. That is taken as such, and said; any
# other outcome must be the figures.
if grep -q "^field of view zoomed in: not measured (.*the object is not in view)" \
	"$work/measured/report.txt"; then
	echo "ok   zoomed in to 2x: not measured in this run, the ball left the zoomed window"
else
	expect "zoomed in to 2x: 31.5 by 17.7 within 2%, scaling as 1 / zoom" zoomed
fi
[ $fail -eq 0 ] || sed 's/^/  | /' "$work/output" >&2
exit $fail
