#!/usr/bin/env bash
# camsim_cpu.sh - CPU time of vantrel-camsim on the example camera: no viewer, and one per view area
#
#   bench/camsim_cpu.sh CAMSIM CAMERA [SECONDS]
#
# Runs the simulator on a private dbus-daemon for SECONDS (default 10) in each
# case and reads its user and system time from /proc:
#   bare      the camera without its [scene] and [object] sections, no --http
#   idle      the camera as it is, with --http, nobody watching
#   truth     the same, writing --truth
#   watched   with --http and --truth and one MJPEG viewer per view area at 15 fps (curl)
# With VANTREL_BENCH_BASELINE_CAMSIM=PATH, PATH (a simulator built from an
# older tree) is measured on the bare camera too, as "baseline".
# Prints "round camsim.cpu.<case> PERCENT" lines (percent of one core; the
# lines scripts/bench.sh reads), and camsim.cpu.idle_bound: the bare figure
# and two ticks of the CPU clock over the time, the resolution of a figure.
set -euo pipefail

camsim=$1 camera=$2 seconds=${3:-10}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-camsim-cpu.XXXXXX")
daemon_pid="" sim_pid="" viewers=()
cleanup() {
	for pid in "${viewers[@]}" $sim_pid $daemon_pid; do
		kill "$pid" 2>/dev/null || true
	done
	wait 2>/dev/null || true
	rm -rf "$tmp"
}
trap cleanup EXIT

cat >"$tmp/bus.conf" <<CONF
<busconfig><type>system</type><listen>unix:path=$tmp/bus.socket</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>
<allow receive_sender="*"/><allow send_type="method_call"/><allow send_type="method_return"/>
<allow send_type="signal"/><allow send_type="error"/><allow receive_type="method_call"/>
<allow receive_type="method_return"/><allow receive_type="signal"/><allow receive_type="error"/>
</policy></busconfig>
CONF
dbus-daemon --config-file="$tmp/bus.conf" --fork --print-pid=3 3>"$tmp/daemon.pid"
daemon_pid=$(tr -d '[:space:]' <"$tmp/daemon.pid")
bus=unix:path=$tmp/bus.socket

# The camera without what the simulator shows.
awk '/^\[/ { skip = ($1 ~ /^\[(scene|object)/) } !skip && $1 != "fov"' "$camera" >"$tmp/bare.conf"

ticks=$(getconf CLK_TCK)
cpu_of() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# run NAME PROGRAM CAMERA VIEWERS [OPTIONS...]
run() {
	local name=$1 program=$2 conf=$3 watch=$4
	shift 4
	rm -f "$tmp/groups" # each run a store of its own making
	"$program" --bus "$bus" --camera "$conf" --group-store "$tmp/groups" "$@" \
		>"$tmp/$name.log" 2>&1 &
	sim_pid=$!
	for _ in $(seq 300); do
		grep -q '^vantrel-camsim: ready:' "$tmp/$name.log" && break
		kill -0 "$sim_pid" 2>/dev/null || { cat "$tmp/$name.log" >&2; exit 1; }
		sleep 0.1
	done
	local url
	url=$(sed -n 's/^vantrel-camsim: ready:.*, pictures at \(http[^ ]*\)\/$/\1/p' "$tmp/$name.log")
	viewers=()
	if [ "$watch" = yes ]; then
		for view in $(sed -n 's/^\[view \([0-9]*\)\]/\1/p' "$conf"); do
			curl -s -o /dev/null "$url/vorlin-cgi/mjpg/video.cgi?camera=$view" &
			viewers+=($!)
		done
	fi
	sleep 1 # settled: connections made, caches warm
	local before after
	before=$(cpu_of "$sim_pid")
	sleep "$seconds"
	after=$(cpu_of "$sim_pid")
	for pid in "${viewers[@]}"; do kill "$pid" 2>/dev/null || true; done
	kill "$sim_pid"
	wait "$sim_pid" 2>/dev/null || true
	sim_pid=""
	viewers=()
	awk -v n="$name" -v d=$((after - before)) -v t="$ticks" -v s="$seconds" \
		'BEGIN { printf "round camsim.cpu.%s %.4g\n", n, 100 * d / t / s }'
}

if [ -n "${VANTREL_BENCH_BASELINE_CAMSIM:-}" ]; then
	run baseline "$VANTREL_BENCH_BASELINE_CAMSIM" "$tmp/bare.conf" no
fi
run bare "$camsim" "$tmp/bare.conf" no | tee "$tmp/bare.figure"
# One tick of the CPU clock over the measured time is the resolution.
awk -v t="$ticks" -v s="$seconds" '{ printf "round camsim.cpu.idle_bound %.4g\n", $3 + 200 / t / s }' \
	"$tmp/bare.figure"
run idle "$camsim" "$camera" no --http 0
run truth "$camsim" "$camera" no --http 0 --truth "$tmp/truth.jsonl"
run watched "$camsim" "$camera" yes --http 0 --truth "$tmp/truth.jsonl" --fps 15
