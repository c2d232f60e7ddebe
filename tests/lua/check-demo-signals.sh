#!/usr/bin/env bash
# check-demo-signals.sh - demo.sh hands a Ctrl-C to the script once and waits for it to clean up
#
#   check-demo-signals.sh HOST CAMSIM
#
# Two ways: a SIGINT sent to demo.sh alone (it has no terminal), which it
# passes on; and a Ctrl-C typed on a terminal (script(1)), which reaches the
# host itself and must not be doubled. Either way the script catches one
# "interrupted!", finds the simulator still there, stops the pan and sees it
# at rest before demo.sh stops the simulator.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 HOST CAMSIM" >&2; exit 2; }
host=$1 camsim=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
script=$top/tests/lua/demo_interrupt.lua
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-demo-signals.XXXXXX")
demo_pid=""
cleanup() {
	[ -z "$demo_pid" ] || kill -KILL "$demo_pid" 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT

demo=("$top/scripts/demo.sh" --no-build --host "$host" --camsim "$camsim" --out "$work/out"
	--script "$script")
fail=0

# Waits (at most 60 s) until the file holds the text.
wait_for() {
	for _ in $(seq 600); do
		grep -q "$2" "$1" 2>/dev/null && return 0
		sleep 0.1
	done
	return 1
}

check_output() {
	local what=$1 output=$2 status=$3
	local problems=()
	[ "$status" -eq 130 ] || problems+=("exit status $status, expected 130")
	for text in "CAUGHT: .*interrupted!" "width 640.0" "AT REST"; do
		grep -q "$text" "$output" || problems+=("no '$text'")
	done
	for text in "ended by a second SIGINT" "ending at once" "did not stop"; do
		! grep -q "$text" "$output" || problems+=("'$text'")
	done
	if [ ${#problems[@]} -eq 0 ]; then
		echo "ok   $what"
	else
		echo "FAIL $what: ${problems[*]}" >&2
		sed 's/^/  | /' "$output" >&2
		fail=1
	fi
}

# 1. SIGINT to demo.sh, which has no terminal (a session of its own).
# A background job of a script starts with SIGINT ignored: give it back.
setsid env --default-signal=INT "${demo[@]}" >"$work/sent.log" 2>&1 </dev/null &
demo_pid=$!
if wait_for "$work/sent.log" PANNING; then
	kill -INT "$demo_pid"
fi
status=0
wait "$demo_pid" || status=$?
demo_pid=""
check_output "SIGINT sent to demo.sh" "$work/sent.log" "$status"

# 2. Ctrl-C on the terminal demo.sh runs on.
typescript=$work/typed.log
status=0
{
	wait_for "$typescript" PANNING && printf '\003'
	# Keep the terminal open until demo.sh is done with it.
	wait_for "$typescript" "AT REST" || true
	sleep 2
} | timeout 120 script -qefc "exec $(printf '%q ' "${demo[@]}")" "$typescript" >/dev/null || status=$?
check_output "Ctrl-C on the terminal" "$typescript" "$status"

exit $fail
