#!/usr/bin/env bash
# latency-table.sh - what the head's latency does to the follow demo's tracking error, with and without ptz.predict
#
#   scripts/latency-table.sh [--no-build] [--build-dir DIR] [--duration S] [--out DIR]
#
#   --no-build       use the build tree as it is (default: build what the demo runs first)
#   --build-dir DIR  build tree (build)
#   --duration S     seconds of each follow run (20)
#   --out DIR        where the runs' files and latency-table.md go (out/latency)
#
# Runs examples/follow.lua through scripts/demo.sh on examples/camera.conf as it is,
# and with view area 1's command latency set to 0, 0.1 and 0.3 s (no report delay);
# then measures the 0.3 s head with examples/characterize.lua and follows once more
# with the profile it wrote (--profile: aiming with ptz.predict). Prints a Markdown
# table of the runs' mean and worst tracking errors, scored against the simulator's
# ground truth, and writes it to OUT/latency-table.md. Each row is one run: a run
# differs from the next by a few hundredths of a degree.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=1 build_dir=$top/build duration=20 out=$top/out/latency

usage() {
	sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2
	exit 2
}
while [ $# -gt 0 ]; do
	case "$1" in
	--no-build) build=0; shift ;;
	--build-dir) [ $# -ge 2 ] || usage; build_dir=$(cd "$2" && pwd); shift 2 ;;
	--duration) [ $# -ge 2 ] || usage; duration=$2; shift 2 ;;
	--out) [ $# -ge 2 ] || usage; mkdir -p "$2"; out=$(cd "$2" && pwd); shift 2 ;;
	*) usage ;;
	esac
done
mkdir -p "$out"
demo=("$top/scripts/demo.sh" --no-build --build-dir "$build_dir")
if [ $build -eq 1 ]; then
	"$top/scripts/demo.sh" --build-dir "$build_dir" --script "$top/examples/where.lua" >/dev/null
fi

# The example camera with view area 1's command latency set and no report delay.
camera_with_latency() {
	awk -v latency="$1" '
		/^\[/ { in_view = ($0 ~ /^\[view 1\]/) }
		in_view && /^(command_latency|report_delay)[ \t]*=/ { next }
		{ print }
		/^\[view 1\]/ { print "command_latency = " latency; print "report_delay = 0" }
	' "$top/examples/camera.conf"
}

rows=()
# Follows on the camera given (more arguments go to follow.lua) and adds a row.
follow() {
	local name=$1 camera=$2 what=$3 latency=$4 predict=$5
	shift 5
	echo "== $what" >&2
	"${demo[@]}" --camera "$camera" --duration "$duration" --no-plot --out "$out/$name" \
		-- --plain "$@" >"$out/$name.log" 2>&1 || {
		cat "$out/$name.log" >&2
		exit 1
	}
	local summary=$out/$name/follow-summary.txt
	local mean worst
	mean=$(awk '$1 == "mean_error" { printf "%.2f", $3 * 180 }' "$summary")
	worst=$(awk '$1 == "worst_error" { printf "%.2f", $3 * 180 }' "$summary")
	rows+=("| $what | $latency | $predict | $mean | $worst |")
}

follow example "$top/examples/camera.conf" "the example camera" "0.06 + 0.04 reported late" no
for latency in 0 0.1 0.3; do
	camera_with_latency "$latency" >"$out/camera-$latency.conf"
	follow "latency-$latency" "$out/camera-$latency.conf" "latency $latency s" "$latency" no
done

echo "== measuring the 0.3 s head" >&2
"${demo[@]}" --camera "$out/camera-0.3.conf" --script "$top/examples/characterize.lua" -- \
	--pan -0.2 0.2 --tilt -0.15 0.15 --zoom 1 3 --out "$out/characterized" \
	>"$out/characterize.log" 2>&1 || {
	cat "$out/characterize.log" >&2
	exit 1
}
follow latency-0.3-predict "$out/camera-0.3.conf" "latency 0.3 s, aiming with ptz.predict" 0.3 \
	"yes (measured profile)" --profile "$out/characterized/profile.conf"

{
	echo "| Camera | Latency (s) | ptz.predict | Mean error (degrees) | Worst error (degrees) |"
	echo "|---|---|---|---|---|"
	printf '%s\n' "${rows[@]}"
} | tee "$out/latency-table.md"
