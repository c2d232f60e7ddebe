#!/usr/bin/env bash
# check-characterize.sh - measures a simulated head of known dynamics into a profile, which the simulator replays
#
#   check-characterize.sh HOST CAMSIM --full REPLAY_TOOL
#   check-characterize.sh HOST CAMSIM --functional
#
# Both: examples/characterize.lua is interrupted with Ctrl-C while it measures (status
# 130, nothing written, the head back where it started); it measures onto a full disk
# (status 1, the file named, no profile, nothing cut short); it measures view area 1 of a
# camera with known, non-default dynamics into a profile that the simulator and
# ptz.useProfile both load.
#
# --full (a native, unsanitized build): the measurement covers pan, tilt and zoom, the
# limits and the field of view (on a still object), and the profile must give the known
# values back (check_characterize.lua); each step
# response measured is made again in the simulator's own head model (REPLAY_TOOL) on the
# known head and on the profile, which must publish the same.
#
# --functional (sanitizers, emulation): a shorter measurement, pan and tilt, whose
# figures are not held to the known values: under a sanitizer or an emulator the
# timing measured is the tool's, not the head's.
set -euo pipefail

usage() {
	echo "usage: $0 HOST CAMSIM (--full REPLAY_TOOL | --functional)" >&2
	exit 2
}
[ $# -ge 3 ] || usage
host=$1 camsim=$2 mode=$3 tool=""
case "$mode" in
--full) [ $# -eq 4 ] || usage; tool=$4 ;;
--functional) [ $# -eq 3 ] || usage ;;
*) usage ;;
esac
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
pan_range         = -0.9 0.95
tilt_range        = -0.4 0.45
fov               = 50 30

# A still object near where the head starts, for the field of view.
[object post]
size      = 3 6
waypoints = 0 0.03 -0.02
CONF

cat >"$work/replay.conf" <<CONF
$view
profile = $work/known/profile.conf
CONF

. "$top/tests/library/private_bus.sh"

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

# A private bus and a simulator on the camera given, until stop_camera.
start_camera() {
	start_private_bus "$work"
	"$camsim" --bus "$bus" --camera "$1" --group-store "$work/groups" >"$work/camsim.out" 2>&1 &
	camsim_pid=$!
	wait_for "$work/camsim.out" "vantrel-camsim: ready"
	on_camera=(--bus "$bus" --camera "$1" --group-store "$work/groups")
}
stop_camera() {
	kill -TERM "$camsim_pid" "$daemon_pid"
	wait "$camsim_pid" || true
	camsim_pid="" daemon_pid=""
}

# Interrupted with Ctrl-C (SIGINT to the host) while it measures: it sends the head back
# where it started, writes no profile and ends with status 130.
echo "== interrupting a measurement"
start_camera "$work/known.conf"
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
stop_camera

# On a full disk: every write is checked. The measurement runs into a small tmpfs (a
# mount namespace of its own, as root) with room for one page of data: it must end
# with status 1 naming the file it could not write, leave no profile and no part
# file, and whatever it did write must be whole.
echo "== measuring onto a full disk"
start_camera "$work/known.conf"
mkdir "$work/full"
status=0
# Inside the namespace: the run, then what it left, copied out before the tmpfs goes.
unshare -m --propagation private bash -c '
	set -e
	mount -t tmpfs -o size=16k tmpfs "$1"
	head -c 8192 /dev/zero >"$1/filler"
	out=$1/out left=$2
	shift 2
	status=0
	"$@" || status=$?
	ls -A "$out" >"$left.ls" 2>&1 || true
	cp "$out/report.txt" "$left.report" 2>/dev/null || true
	exit $status' full-disk "$work/full" "$work/full-left" \
	"$host" "${on_camera[@]}" "$top/examples/characterize.lua" \
	--pan -0.05 0.05 --tilt -0.05 0.05 --no-plot --out "$work/full/out" \
	>"$work/full.out" 2>"$work/full.err" || status=$?
stop_camera
cat "$work/full.err"
full_fail() {
	echo "FAIL: on a full disk: $*" >&2
	echo "--- left:" >&2
	cat "$work/full-left.ls" >&2
	exit 1
}
[ "$status" -eq 1 ] || full_fail "status $status, not 1"
grep -q "characterize.lua: cannot write $work/full/out/[a-z.]*: No space left on device" \
	"$work/full.err" || full_fail "the file that could not be written is not named"
! grep -q "profile.conf" "$work/full-left.ls" || full_fail "a profile was left"
! grep -q "[.]part" "$work/full-left.ls" || full_fail "a part file was left"
if [ -e "$work/full-left.report" ]; then
	tail -n 1 "$work/full-left.report" | grep -q "sum as command_latency[.]$" ||
		full_fail "report.txt is cut short"
fi
echo "ok   full disk: status 1, the file named, no profile, nothing cut short"

echo "== measuring the known head"
if [ "$mode" = --full ]; then
	ranges=(--pan -0.2 0.2 --tilt -0.15 0.15 --zoom 1 3 --limits --fov)
else
	ranges=(--pan -0.1 0.1 --tilt -0.08 0.08 --no-plot)
fi
"$top/scripts/demo.sh" --no-build --host "$host" --camsim "$camsim" --camera "$work/known.conf" \
	--out "$work/run" \
	--script "$top/examples/characterize.lua" -- "${ranges[@]}" --out "$work/known"
cat "$work/known/profile.conf"
for file in profile.conf report.txt steps.txt steps.dat; do
	[ -s "$work/known/$file" ] || { echo "FAIL: no $file written" >&2; exit 1; }
done
echo "ok   profile, report, steps and their data written"

# A profile that the simulator or the library refuses fails here.
echo "== the profile loaded by the simulator and by ptz.useProfile"
start_camera "$work/replay.conf"
"$host" "${on_camera[@]}" -e "local p = assert(require('vantrel.ptz').useProfile(1, '$work/known/profile.conf'))
	print(('ok   ptz.useProfile: pan_rate %g, command_latency %g'):format(p.pan_rate, p.command_latency))"
echo "ok   the simulator runs on the profile"
stop_camera

if [ "$mode" = --full ]; then
	[ "$(head -c 8 "$work/known/steps.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || {
		echo "FAIL: no PNG plot of the step responses" >&2
		exit 1
	}
	lua5.4 "$top/tests/library/check_characterize.lua" "$work/known.conf" "$work/known" \
		"$work/replay.conf" "$tool"
fi
