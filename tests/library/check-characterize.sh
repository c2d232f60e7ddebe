#!/usr/bin/env bash
# check-characterize.sh - measures a simulated head of known dynamics, then replays the profile
#
#   check-characterize.sh HOST CAMSIM
#
# examples/characterize.lua measures view area 1 of a camera with known, non-default
# dynamics; its profile must give those values back, and a second simulator that loads
# the profile (a profile it would refuse fails here) must give the same step responses
# when measured again.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 HOST CAMSIM" >&2; exit 2; }
host=$1 camsim=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-characterize-test.XXXXXX")
daemon_pid="" camsim_pid="" host_pid=""
cleanup() {
	for pid in $host_pid $camsim_pid $daemon_pid; do
		kill -TERM "$pid" 2>/dev/null || true
	done
	rm -rf "$work"
}
trap cleanup EXIT

view="[view 1]
max_resolution = 1920x1080
min_resolution = 320x180
stream         = 640x360"

cat >"$work/known.conf" <<CONF
$view
pan_rate          = 0.4
tilt_rate         = 0.3
zoom_rate         = 0.3
pan_accel         = 1.6
pan_decel         = 1.2
tilt_accel        = 1.0
tilt_decel        = 2.0
zoom_accel        = 0.8
zoom_decel        = 0.6
pan_min_speed     = 4
tilt_min_speed    = 6
zoom_min_speed    = 5
tilt_speed_curve  = 25:0.15 50:0.4
pan_backlash      = 1.0
tilt_backlash     = 0.6
command_latency   = 0.12
report_delay      = 0.05
rate_follows_zoom = on
CONF

cat >"$work/replay.conf" <<CONF
$view
profile = $work/known/profile.conf
CONF

measure() {
	local camera=$1 out=$2
	shift 2
	"$top/scripts/demo.sh" --no-build --host "$host" --camsim "$camsim" --camera "$camera" \
		--script "$top/examples/characterize.lua" -- \
		--pan -0.2 0.2 --tilt -0.15 0.15 --zoom 1 3 --out "$out" "$@"
}

# Interrupted with Ctrl-C (SIGINT to the host) while it measures: it sends the head back
# where it started, writes no profile and ends with status 130.
echo "== interrupting a measurement"
. "$top/tests/library/private_bus.sh"
start_private_bus "$work"
"$camsim" --bus "$bus" --camera "$work/known.conf" --group-store "$work/groups" \
	>"$work/camsim.out" 2>&1 &
camsim_pid=$!
# Waits until the file has the text, for at most 30 s.
wait_for() {
	for _ in $(seq 300); do
		grep -q "$2" "$1" 2>/dev/null && return 0
		sleep 0.1
	done
	echo "FAIL: no '$2' in $1:" >&2
	cat "$1" >&2
	exit 1
}
wait_for "$work/camsim.out" "vantrel-camsim: ready"
on_camera=(--bus "$bus" --camera "$work/known.conf" --group-store "$work/groups")
"$host" "${on_camera[@]}" "$top/examples/characterize.lua" --pan -0.2 0.2 --tilt -0.15 0.15 \
	--zoom 1 3 --out "$work/interrupted" >"$work/interrupted.out" 2>"$work/interrupted.err" &
host_pid=$!
wait_for "$work/interrupted.out" "measuring pan"
sleep 2
kill -INT "$host_pid"
status=0
wait "$host_pid" || status=$?
host_pid=""
cat "$work/interrupted.err"
[ "$status" -eq 130 ] || { echo "FAIL: status $status after SIGINT, not 130" >&2; exit 1; }
grep -q "interrupted; the head was sent back" "$work/interrupted.err" || {
	echo "FAIL: no word of the interruption" >&2
	exit 1
}
[ ! -e "$work/interrupted/profile.conf" ] || { echo "FAIL: a profile was written" >&2; exit 1; }
back=0
for _ in $(seq 100); do
	at=$("$host" "${on_camera[@]}" -e \
		'local p = getPosition(1) print(("%.5f %.5f %.3f"):format(p[1], p[2], p[3]))')
	if [ "$at" = "0.00000 0.00000 1.000" ]; then
		back=1
		break
	fi
	sleep 0.1
done
[ $back -eq 1 ] || { echo "FAIL: the head stayed at $at, not back at 0 0 1" >&2; exit 1; }
echo "ok   interrupted: status 130, no profile, the head back at its start"
kill -TERM "$camsim_pid" "$daemon_pid"
camsim_pid="" daemon_pid=""

echo "== measuring the known head"
measure "$work/known.conf" "$work/known"
echo "== measuring a simulator that replays its profile"
cat "$work/known/profile.conf"
measure "$work/replay.conf" "$work/replay" --no-plot

[ "$(head -c 8 "$work/known/steps.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || {
	echo "FAIL: no PNG plot of the step responses" >&2
	exit 1
}
lua5.4 "$top/tests/library/check_characterize.lua" "$work/known.conf" "$work/known" \
	"$work/replay"
