#!/usr/bin/env bash
# demo.sh - installs, builds and runs the follow demo: a Lua script steering a simulated camera
#
#   scripts/demo.sh [options] [-- script arguments]
#
#   --bus ADDRESS      use this D-Bus address instead of starting a private dbus-daemon
#   --no-sim           do not start vantrel-camsim (the bus already has a camera)
#   --script FILE      Lua script to run (examples/follow.lua)
#   --duration S       seconds the follow script runs (20)
#   --camera FILE      camera description (examples/camera.conf)
#   --group-store PATH position store shared with the simulator (a temporary file)
#   --out DIR          where the run's record, ground truth and plot go (out)
#   --http [ADDR:]PORT where the simulator serves its pictures (127.0.0.1:0, a free port)
#   --no-plot          the run's record and data, no plot
#   --build-dir DIR    build tree to use (build, from the default preset)
#   --no-build         use the build tree as it is: no package install, no build
#   --host PATH        vantrel-host to run (BUILD_DIR/host/lua/vantrel-host)
#   --camsim PATH      vantrel-camsim to run (BUILD_DIR/host/camsim/vantrel-camsim)
#
# The script runs in the directory the command was run from, and its relative
# paths (and --out) are taken from there.
#
# Everything started here (dbus-daemon, vantrel-camsim) is stopped by process id
# when the script ends, also on Ctrl-C. Ctrl-C, SIGTERM and SIGHUP go to the host
# first, and it is given 10 s to stop what the script moved before the simulator
# and the bus are stopped. Never touches the machine's own buses.
#
# Installed by `cmake --install` (with VANTREL_INSTALL_TOOLS) as bin/vantrel-demo:
# it then runs the installation's programs, examples and camera, and builds nothing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)

bus=""
sim=1
script=$top/examples/follow.lua
duration=""
camera=$top/examples/camera.conf
store=""
out=$PWD/out
http=127.0.0.1:0
plot=1
report_script=$top/scripts/follow-report.lua
run_report_script=$top/scripts/run-report.lua
build_dir=$top/build
build=1
host=""
camsim=""
script_args=()

# An installation: the programs beside this script, the rest in share/vantrel.
if [ -x "$here/vantrel-host" ] && [ -d "$top/share/vantrel/examples" ]; then
	script=$top/share/vantrel/examples/follow.lua
	camera=$top/share/vantrel/examples/camera.conf
	report_script=$top/share/vantrel/follow-report.lua
	run_report_script=$top/share/vantrel/run-report.lua
	build=0
	host=$here/vantrel-host
	camsim=$here/vantrel-camsim
fi
follow_example=$script

# The text above: on standard output when asked for (status 0), else on standard
# error after a usage error (status 2).
usage() {
	if [ "${1:-}" = asked ]; then
		sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
		exit 0
	fi
	sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2
	exit 2
}

# Paths given on the command line are taken from where the command was run.
abs() {
	case "$1" in
	/*) echo "$1" ;;
	*) echo "$PWD/$1" ;;
	esac
}

need() {
	[ $# -ge 2 ] || { echo "demo.sh: $1 needs a value" >&2; exit 2; }
}

while [ $# -gt 0 ]; do
	case "$1" in
	--bus) need "$@"; bus=$2; shift 2 ;;
	--bus=*) bus=${1#*=}; shift ;;
	--no-sim) sim=0; shift ;;
	--script) need "$@"; script=$(abs "$2"); shift 2 ;;
	--script=*) script=$(abs "${1#*=}"); shift ;;
	--duration) need "$@"; duration=$2; shift 2 ;;
	--duration=*) duration=${1#*=}; shift ;;
	--camera) need "$@"; camera=$(abs "$2"); shift 2 ;;
	--camera=*) camera=$(abs "${1#*=}"); shift ;;
	--group-store) need "$@"; store=$(abs "$2"); shift 2 ;;
	--group-store=*) store=$(abs "${1#*=}"); shift ;;
	--out) need "$@"; out=$(abs "$2"); shift 2 ;;
	--out=*) out=$(abs "${1#*=}"); shift ;;
	--http) need "$@"; http=$2; shift 2 ;;
	--http=*) http=${1#*=}; shift ;;
	--no-plot) plot=0; shift ;;
	--build-dir) need "$@"; build_dir=$(abs "$2"); shift 2 ;;
	--build-dir=*) build_dir=$(abs "${1#*=}"); shift ;;
	--no-build) build=0; shift ;;
	--host) need "$@"; host=$(abs "$2"); shift 2 ;;
	--host=*) host=$(abs "${1#*=}"); shift ;;
	--camsim) need "$@"; camsim=$(abs "$2"); shift 2 ;;
	--camsim=*) camsim=$(abs "${1#*=}"); shift ;;
	-h | --help) usage asked ;;
	--) shift; script_args=("$@"); break ;;
	*) echo "demo.sh: unknown option $1" >&2; usage ;;
	esac
done

if [ -n "$duration" ] && ! [[ "$duration" =~ ^[0-9]+([.][0-9]+)?$ ]]; then
	echo "demo.sh: --duration takes seconds, not '$duration'" >&2
	exit 2
fi
[ -f "$script" ] || { echo "demo.sh: no script $script" >&2; exit 2; }
# The follow example (this tree's or this installation's, not any script of that
# name) is run with an output directory and scored.
follow=0
[ "$(realpath "$script")" != "$(realpath "$follow_example")" ] || follow=1
[ -f "$camera" ] || { echo "demo.sh: no camera description $camera" >&2; exit 2; }
if [ $sim -eq 0 ] && [ -z "$bus" ]; then
	echo "demo.sh: --no-sim needs --bus: without a simulator a private bus has no camera" >&2
	exit 2
fi

step() {
	echo "==> $*"
}

# 1. Packages and build.
if [ $build -eq 1 ]; then
	step "Installing what is missing"
	"$top/scripts/deps.sh" build
	step "Building"
	# Only what the demo runs: the module, the host and the simulator.
	targets=(--target vantrel vantrel-host vantrel-camsim)
	if [ "$build_dir" = "$top/build" ]; then
		(cd "$top" && cmake --preset default >/dev/null &&
			cmake --build --preset default "${targets[@]}")
	else
		cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
		cmake --build "$build_dir" "${targets[@]}"
	fi
fi

[ -n "$host" ] || host=$build_dir/host/lua/vantrel-host
[ -n "$camsim" ] || camsim=$build_dir/host/camsim/vantrel-camsim
for program in "$host" $([ $sim -eq 1 ] && echo "$camsim"); do
	[ -x "$program" ] || { echo "demo.sh: $program is not built" >&2; exit 1; }
done

# 2. A temporary directory for the bus and the position store; stopping by pid.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-demo.XXXXXX")
daemon_pid=""
camsim_pid=""
host_pid=""

# Running, and not a zombie: the daemon's parent (init) may be slow to reap it.
alive() {
	kill -0 "$1" 2>/dev/null || return 1
	! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

stop_pid() {
	local pid=$1 name=$2
	[ -n "$pid" ] || return 0
	alive "$pid" || return 0
	kill -TERM "$pid" 2>/dev/null || true
	for _ in $(seq 50); do
		alive "$pid" || return 0
		sleep 0.1
	done
	echo "demo.sh: $name ($pid) did not stop, killing it" >&2
	kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
	local status=$?
	# Finish, whatever comes: a closing terminal sends its hangup now.
	trap - EXIT
	trap '' INT TERM HUP
	stop_pid "$host_pid" vantrel-host
	stop_pid "$camsim_pid" vantrel-camsim
	[ -z "$camsim_pid" ] || wait "$camsim_pid" 2>/dev/null || true
	stop_pid "$daemon_pid" dbus-daemon
	rm -rf "$tmp"
	exit "$status"
}

# Whether this script is in the foreground of a terminal: a Ctrl-C (or hangup)
# of that terminal then reached the host too, as it shares our process group.
in_terminal_foreground() {
	local stat
	stat=$(cat "/proc/$$/stat" 2>/dev/null) || return 1
	stat=${stat##*) }
	# shellcheck disable=SC2086 # the fields after the command name
	set -- $stat
	# $3 process group, $5 controlling terminal (0: none), $6 its foreground group
	[ "$5" != 0 ] && [ "$3" = "$6" ]
}

# The host stops what the script left moving when it ends: let it, before the
# simulator and the bus go.
on_signal() {
	local signal=$1 status=$2
	if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
		if [ "$signal" = TERM ] || ! in_terminal_foreground; then
			kill -"$signal" "$host_pid" 2>/dev/null || true
		fi
		for _ in $(seq 100); do
			kill -0 "$host_pid" 2>/dev/null || break
			sleep 0.1
		done
		if ! kill -0 "$host_pid" 2>/dev/null; then
			wait "$host_pid" 2>/dev/null || true
			host_pid=""
		fi
	fi
	exit "$status"
}
trap cleanup EXIT
trap 'on_signal INT 130' INT
trap 'on_signal TERM 143' TERM
trap 'on_signal HUP 129' HUP

if [ -z "$bus" ]; then
	step "Starting a private dbus-daemon"
	# A system-type bus for this user alone: no <user> (that needs root), nothing activated.
	cat >"$tmp/bus.conf" <<-EOF
	<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
	 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
	<busconfig>
	  <type>system</type>
	  <listen>unix:path=$tmp/bus.socket</listen>
	  <auth>EXTERNAL</auth>
	  <policy context="default">
	    <allow user="*"/>
	    <allow own="*"/>
	    <allow send_destination="*"/>
	    <allow receive_sender="*"/>
	    <allow send_type="method_call"/>
	    <allow send_type="signal"/>
	    <allow send_type="method_return"/>
	    <allow send_type="error"/>
	    <allow receive_type="method_call"/>
	    <allow receive_type="signal"/>
	    <allow receive_type="method_return"/>
	    <allow receive_type="error"/>
	  </policy>
	</busconfig>
	EOF
	# With --fork the daemon answers once it listens; address and pid come through fds 3 and 4.
	dbus-daemon --config-file="$tmp/bus.conf" --fork --print-address=3 --print-pid=4 \
		3>"$tmp/address" 4>"$tmp/daemon.pid" 2>"$tmp/dbus-daemon.log" || {
		cat "$tmp/dbus-daemon.log" >&2
		exit 1
	}
	daemon_pid=$(tr -d '[:space:]' <"$tmp/daemon.pid")
	bus=$(head -n 1 "$tmp/address")
	echo "    bus $bus (pid $daemon_pid)"
fi
# The module speaks to the system bus; point it (and only it) at ours.
export DBUS_SYSTEM_BUS_ADDRESS=$bus

[ -n "$store" ] || store=$tmp/groups
export VANTREL_GROUP_STORE=$store
truth=""
record=""
pictures=""
mkdir -p "$out" || { echo "demo.sh: cannot make --out $out" >&2; exit 1; }

# 3. The simulated camera.
if [ $sim -eq 1 ]; then
	step "Starting vantrel-camsim with $camera"
	# Every run keeps the simulator's record of the calls and its ground truth (the
	# follow report also checks by the calls when the script stopped a lost object).
	truth=$out/truth.jsonl
	record=$out/record.jsonl
	rm -f "$out/run.png" "$out/run.dat"
	record_truth=(--record "$record" --truth "$truth")
	serve=(--http "$http")
	if "$camsim" --help | grep -q 'serves no pictures'; then
		serve=()
		echo "    (this vantrel-camsim serves no pictures: built without libsoup)"
	fi
	# A session of its own: a Ctrl-C of the terminal is not for it, it goes
	# once the host has stopped what it moved.
	setsid "$camsim" --bus "$bus" --camera "$camera" --group-store "$store" \
		"${record_truth[@]}" "${serve[@]}" >"$tmp/camsim.log" 2>&1 &
	camsim_pid=$!
	# Ready once it says so: names owned, positions published, pictures served.
	ready=0
	for _ in $(seq 300); do
		if ! kill -0 "$camsim_pid" 2>/dev/null; then
			echo "demo.sh: vantrel-camsim stopped:" >&2
			cat "$tmp/camsim.log" >&2
			exit 1
		fi
		if grep -q '^vantrel-camsim: ready:' "$tmp/camsim.log"; then
			ready=1
			break
		fi
		sleep 0.1
	done
	if [ $ready -eq 0 ]; then
		echo "demo.sh: vantrel-camsim did not get ready in 30 s:" >&2
		cat "$tmp/camsim.log" >&2
		exit 1
	fi
	echo "    pid $camsim_pid, positions in $store"
	pictures=$(sed -n 's/^vantrel-camsim: ready:.*, pictures at \(http[^ ]*\)\/$/\1/p' "$tmp/camsim.log")
	if [ -n "$pictures" ]; then
		echo "    live page: open $pictures/ in a browser"
		echo "      (view area N streams at $pictures/vorlin-cgi/mjpg/video.cgi?camera=N)"
	fi
fi

# 4. The script.
args=()
if [ $follow -eq 1 ]; then
	args+=(--out "$out")
	[ -z "$duration" ] || args+=(--duration "$duration")
elif [ -n "$duration" ]; then
	args+=(--duration "$duration")
fi
args+=("${script_args[@]}")

step "Running $script in vantrel-host"
# In the background so that a TERM to this script is handled at once (bash runs
# traps only between commands); standard input stays the script's own.
"$host" --bus "$bus" --camera "$camera" --group-store "$store" "$script" "${args[@]}" <&0 &
host_pid=$!
status=0
wait "$host_pid" || status=$?
host_pid=""

# 5. The run's record: the calls the simulator answered, its ground truth, and a plot
# of where each head went with each move marked. Kept however the script ended.
if [ -n "$truth" ]; then
	echo
	run_report=(--truth "$truth" --record "$record" --out "$out")
	[ $plot -eq 1 ] || run_report+=(--no-plot)
	if lua5.4 "$run_report_script" "${run_report[@]}"; then
		step "The run's calls in $record, ground truth in $truth$([ $plot -eq 0 ] || echo ", plot in $out/run.png")"
	elif [ $status -eq 0 ]; then
		status=1
	fi
elif [ $status -eq 0 ]; then
	echo
	echo "demo.sh: no simulator of ours, so no record or ground truth of the run"
fi

# 6. The follow run scored against the simulator's ground truth, with the last picture.
if [ $follow -eq 1 ] && [ $status -eq 0 ] && [ -n "$truth" ]; then
	echo
	report=(--truth "$truth" --run "$out/follow-run.txt" --out "$out" --record "$record")
	view=$(awk '$1 == "view" && $2 == "=" { print $3 }' "$out/follow-run.txt")
	rm -f "$out/follow-snapshot.jpg"
	if [ -z "$pictures" ]; then
		:
	elif curl -sf -o "$out/follow-snapshot.jpg" "$pictures/snapshot?camera=$view"; then
		report+=(--snapshot "$out/follow-snapshot.jpg")
	else
		echo "demo.sh: no snapshot of view area $view" >&2
	fi
	[ $plot -eq 1 ] || report+=(--no-plot)
	lua5.4 "$report_script" "${report[@]}" || status=$?
	if [ $status -eq 0 ]; then
		step "Done: summary in $out/follow-summary.txt$([ $plot -eq 0 ] || echo ", plot in $out/follow.png")"
	fi
fi
exit $status
