#!/usr/bin/env bash
# check-interrupt.sh - interrupts an example mid-move on the simulator, as Ctrl-C does, and checks it stopped the view
#
#   check-interrupt.sh HOST CAMSIM SCRIPT VIEW PATTERN [SCRIPT ARGS...]
#
# Runs SCRIPT through scripts/demo.sh, waits until it prints a line matching
# PATTERN (extended regex: the view is on its way somewhere), sends SIGINT to
# vantrel-host alone, and checks that the script ended with "interrupted!" and
# that the last Move the simulator got for VIEW is a stop (continuous zeros),
# which leaves the head at rest. A host that can leave the stop to the script
# (--no-stop-on-exit) is told to, so that the stop checked is the script's.
set -euo pipefail

[ $# -ge 5 ] || { echo "usage: $0 HOST CAMSIM SCRIPT VIEW PATTERN [SCRIPT ARGS...]" >&2; exit 2; }
host=$1 camsim=$2 script=$3 view=$4 pattern=$5
shift 5

top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-interrupt-test.XXXXXX")
demo_pid=""
cleanup() {
	if [ -n "$demo_pid" ] && kill -0 "$demo_pid" 2>/dev/null; then
		kill -TERM "$demo_pid" 2>/dev/null || true
		wait "$demo_pid" 2>/dev/null || true
	fi
	rm -rf "$work"
}
trap cleanup EXIT

host_args=()
if "$host" --help 2>&1 | grep -q -- --no-stop-on-exit; then
	host_args=(--no-stop-on-exit)
fi
# The host's process id, for the signal. The simulator's record of every call is
# the one demo.sh keeps in --out.
cat >"$work/host" <<-EOF
#!/bin/sh
echo \$\$ >"$work/host.pid"
exec "$host" ${host_args[*]:-} "\$@"
EOF
chmod +x "$work/host"

"$top/scripts/demo.sh" --no-build --host "$work/host" --camsim "$camsim" --out "$work/out" \
	--script "$script" -- "$@" >"$work/output" 2>&1 &
demo_pid=$!

fail() {
	echo "FAIL $*" >&2
	echo "--- output" >&2
	cat "$work/output" >&2
	exit 1
}

for _ in $(seq 600); do
	grep -Eq -- "$pattern" "$work/output" && break
	kill -0 "$demo_pid" 2>/dev/null || fail "the script ended before printing /$pattern/"
	sleep 0.1
done
grep -Eq -- "$pattern" "$work/output" || fail "no line /$pattern/ within 60 s"
# Into the move, then Ctrl-C to the host alone.
sleep 0.3
kill -INT "$(cat "$work/host.pid")"

ended=0
for _ in $(seq 300); do
	if ! kill -0 "$demo_pid" 2>/dev/null; then
		ended=1
		break
	fi
	sleep 0.1
done
[ $ended -eq 1 ] || fail "the script did not end within 30 s of SIGINT"
status=0
wait "$demo_pid" || status=$?
demo_pid=""
cat "$work/output"

[ $status -ne 0 ] || fail "exit status 0 after an interruption"
grep -q "interrupted!" "$work/output" || fail "no 'interrupted!' in the output"
moves=$(grep '"method":"Move"' "$work/out/record.jsonl" | grep "\"path\":\"/com/vorlin/PTZ/Coordinator/$view\"" || true)
[ "$(printf '%s\n' "$moves" | grep -vc '"args":\["Vantrel",0,0,0,1,3,0,0,1,3,0,0,1,3,' || true)" -gt 0 ] ||
	fail "no move of view area $view before the interruption"
last=$(printf '%s\n' "$moves" | tail -n 1)
case "$last" in
*'"args":["Vantrel",0,0,0,1,3,0,0,1,3,0,0,1,3,'*) echo "ok   the last move of view area $view is a stop" ;;
*) fail "the last move of view area $view is not a stop: $last" ;;
esac
