#!/usr/bin/env bash
# scene-suite.sh - follows the object of every scene of the suite on every head, in parallel,
# and prints the scoreboard against the targets
#
#   scripts/scene-suite.sh [--quick] [--jobs N] [--duration S] [--out DIR] [--scenes DIR]
#                          [--measure | --profiles DIR] [--build-dir DIR] [--host PATH]
#                          [--camsim PATH] [SCENE...]
#
#   --quick         three scenes on the example head for 8 s: that the suite runs (CI)
#   --measure       first measure each head of heads.conf with examples/characterize.lua
#                   (into OUT/profiles/viewN, the heads measured at once), then follow with
#                   its profile (follow.lua --profile: aiming with ptz.predict)
#   --profiles DIR  follow with the profiles a --measure left in DIR (DIR/viewN/profile.conf)
#   --jobs N        runs at once (6); each is a dbus-daemon, a vantrel-camsim and a host
#   --duration S    seconds of following per run (20)
#   --out DIR       where each run's files, the plots and scoreboard.md go (out/scenes)
#   --scenes DIR    the scene files and heads.conf (bench/scenes)
#   --build-dir DIR build tree with vantrel-host and vantrel-camsim (build)
#   SCENE...        only these scenes (names without .conf)
#
# A camera description is heads.conf with one scene file after it; the follower
# (examples/follow.lua, through scripts/demo.sh) runs once per scene and view area
# of heads.conf. Targets on every scene: mean error at most 2 degrees and the
# object out of view in at most 3 % of the ticks, both from the first picture that
# showed it on, and after each loss the stop sent within one tick of the coasting
# time. A scene marked "# suite: ends lost" must instead end stopped and
# searching: lost at least once, the stop in time, never at a limit. The exit
# status is 1 when a target is missed (not with --quick, whose runs are too short
# to score), 2 when a run left no result.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)

quick=0
jobs=6
duration=20
out=out/scenes
scenes_dir=$top/bench/scenes
build_dir=build
host=""
camsim=""
measure=0
profiles=""
only=()

abs() {
	case "$1" in
	/*) echo "$1" ;;
	*) echo "$PWD/$1" ;;
	esac
}
usage() {
	sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2
	exit 2
}
need() {
	[ $# -ge 2 ] || { echo "scene-suite.sh: $1 needs a value" >&2; exit 2; }
}
while [ $# -gt 0 ]; do
	case "$1" in
	--quick) quick=1; shift ;;
	--measure) measure=1; shift ;;
	--profiles) need "$@"; profiles=$(abs "$2"); shift 2 ;;
	--jobs) need "$@"; jobs=$2; shift 2 ;;
	--duration) need "$@"; duration=$2; shift 2 ;;
	--out) need "$@"; out=$(abs "$2"); shift 2 ;;
	--scenes) need "$@"; scenes_dir=$(abs "$2"); shift 2 ;;
	--build-dir) need "$@"; build_dir=$(abs "$2"); shift 2 ;;
	--host) need "$@"; host=$(abs "$2"); shift 2 ;;
	--camsim) need "$@"; camsim=$(abs "$2"); shift 2 ;;
	-h | --help) usage ;;
	-*) echo "scene-suite.sh: unknown option $1" >&2; usage ;;
	*) only+=("$1"); shift ;;
	esac
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "scene-suite.sh: --jobs takes a number" >&2; exit 2; }
[[ "$duration" =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "scene-suite.sh: --duration takes seconds" >&2; exit 2; }
out=$(abs "$out")
build_dir=$(abs "$build_dir")
cd "$top"
[ -n "$host" ] || host=$build_dir/host/lua/vantrel-host
[ -n "$camsim" ] || camsim=$build_dir/host/camsim/vantrel-camsim
for program in "$host" "$camsim"; do
	[ -x "$program" ] || { echo "scene-suite.sh: $program is not built" >&2; exit 1; }
done
heads=$scenes_dir/heads.conf
[ -f "$heads" ] || { echo "scene-suite.sh: no $heads" >&2; exit 1; }

# The head of each view area of heads.conf: its name in the table.
# shellcheck disable=SC2317 # also called by run_one, through xargs
head_name() {
	case "$1" in
	1) echo example ;;
	2) echo slow ;;
	*) echo "view$1" ;;
	esac
}
views=$(sed -n 's/^\[view \([0-9]*\)\].*/\1/p' "$heads")

if [ $quick -eq 1 ]; then
	[ ${#only[@]} -gt 0 ] || only=(fast-car crossing erratic-lost)
	views=1
	duration=8
fi
if [ ${#only[@]} -eq 0 ]; then
	for f in "$scenes_dir"/*.conf; do
		name=$(basename "$f" .conf)
		[ "$name" = heads ] || only+=("$name")
	done
fi

[ $measure -eq 0 ] || [ -z "$profiles" ] || {
	echo "scene-suite.sh: --measure and --profiles exclude each other" >&2
	exit 2
}

mkdir -p "$out/plots"

# The heads' profiles: each head measured on its own simulator, all at once.
measure_one() {
	local v=$1
	rm -rf "$out/profiles/view$v" "$out/profiles/view$v-run"
	mkdir -p "$out/profiles"
	"$top/scripts/demo.sh" --no-build --host "$host" --camsim "$camsim" --camera "$heads" \
		--out "$out/profiles/view$v-run" --script "$top/examples/characterize.lua" -- \
		--view "$v" --pan -0.2 0.2 --tilt -0.15 0.15 --zoom 1 3 --no-plot \
		--out "$out/profiles/view$v" >"$out/profiles/view$v.log" 2>&1
}
if [ $measure -eq 1 ]; then
	echo "scene-suite.sh: measuring the heads (examples/characterize.lua)"
	pids=()
	for v in $views; do
		measure_one "$v" &
		pids+=($!)
	done
	failed=0
	for pid in "${pids[@]}"; do
		wait "$pid" || failed=1
	done
	for v in $views; do
		[ -f "$out/profiles/view$v/profile.conf" ] || {
			echo "scene-suite.sh: measuring view area $v failed (see $out/profiles/view$v.log)" >&2
			failed=1
		}
	done
	[ $failed -eq 0 ] || exit 2
	profiles=$out/profiles
fi
if [ -n "$profiles" ]; then
	for v in $views; do
		[ -f "$profiles/view$v/profile.conf" ] || {
			echo "scene-suite.sh: no profile $profiles/view$v/profile.conf" >&2
			exit 2
		}
	done
fi
rm -f "$out/runs.txt"
for scene in "${only[@]}"; do
	[ -f "$scenes_dir/$scene.conf" ] || { echo "scene-suite.sh: no scene $scene" >&2; exit 2; }
	cat "$heads" "$scenes_dir/$scene.conf" >"$out/$scene.camera.conf"
	for v in $views; do
		echo "$scene $v" >>"$out/runs.txt"
	done
done

# One run: the demo on the scene's camera, following with view area v.
# shellcheck disable=SC2317 # called through xargs
run_one() {
	local scene=$1 v=$2 head dir
	head=$(head_name "$v")
	dir=$out/$scene-$head
	rm -rf "$dir"
	mkdir -p "$dir"
	if "$top/scripts/demo.sh" --no-build --host "$host" --camsim "$camsim" \
		--camera "$out/$scene.camera.conf" --out "$dir" --duration "$duration" \
		-- --view "$v" --plain ${profiles:+--profile "$profiles/view$v/profile.conf"} \
		--label "$scene on the $head head" >"$dir/log.txt" 2>&1; then
		cp "$dir/follow.png" "$out/plots/$scene-$head.png" 2>/dev/null || true
		echo "scene-suite.sh: $scene on the $head head: done"
	else
		echo "scene-suite.sh: $scene on the $head head: failed (see $dir/log.txt)" >&2
	fi
}
export -f run_one head_name
export out top host camsim duration profiles

runs=$(wc -l <"$out/runs.txt")
echo "scene-suite.sh: $runs runs of $duration s, $jobs at once, into $out"
# shellcheck disable=SC2016 # expanded by the bash that xargs starts
xargs -P "$jobs" -L 1 bash -c 'run_one "$0" "$1"' <"$out/runs.txt"

# The scoreboard.
judge=()
[ $quick -eq 0 ] || judge=(--no-targets)
status=0
lua5.4 "$here/scene-scoreboard.lua" --out "$out" --runs "$out/runs.txt" \
	--scenes "$scenes_dir" "${judge[@]}" | tee "$out/scoreboard.md" || status=$?
if [ -n "$profiles" ]; then
	echo "Each run aimed with its head's measured profile ($profiles/viewN/profile.conf)." |
		tee -a "$out/scoreboard.md"
fi
exit "$status"
