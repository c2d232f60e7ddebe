#!/usr/bin/env bash
# check-store-note.sh - a position read from a group store nobody made says who is on the system bus
#
#   check-store-note.sh HOST MODULE CAMSIM CAMERA
#
# On a private bus: first with nothing on it, then with a simulator that publishes into a
# store of its own; each time vantrel-host reads a position from a store that is not there,
# and must say, beside the group store's line and the module's own, who is on the bus.
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: $0 HOST MODULE CAMSIM CAMERA" >&2; exit 2; }
host=$1 module=$2 camsim=$3 camera=$4
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-store-note-test.XXXXXX")
daemon_pid="" camsim_pid=""
cleanup() {
	for pid in $camsim_pid $daemon_pid; do
		kill -TERM "$pid" 2>/dev/null || true
	done
	wait 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT
. "$top/tests/library/private_bus.sh"
start_private_bus "$work"

failed=0
# read_from_missing_store NAME TEXT...: the host's standard error has each text, in order.
read_from_missing_store() {
	local name=$1
	shift
	DBUS_SYSTEM_BUS_ADDRESS=$bus "$host" --module "$module" --camera "$camera" \
		--group-store "$work/missing.store" -e 'print(#getPosition(1))' \
		>"$work/out" 2>"$work/err" || { echo "FAIL $name: status $?"; failed=1; return; }
	local rest
	rest=$(cat "$work/err")
	for text in "$@"; do
		case "$rest" in
		*"$text"*) rest=${rest#*"$text"} ;;
		*) echo "FAIL $name: no '$text' (in order) in:"; cat "$work/err"; failed=1; return ;;
		esac
	done
	grep -qx 0 "$work/out" || { echo "FAIL $name: a position read"; failed=1; return; }
	echo "ok   $name"
}

store_line="vantrel-host: group store $work/missing.store is not there: no simulator"
read_from_missing_store "nothing on the bus" "$store_line" \
	"vantrel-host: system bus $bus: no simulator (org.vantrel.Simulator) is on it, nor a PTZ coordinator" \
	"Could not read ptz parameters."

"$camsim" --bus "$bus" --camera "$camera" --group-store "$work/groups" >"$work/camsim.out" 2>&1 &
camsim_pid=$!
for _ in $(seq 300); do
	grep -q "vantrel-camsim: ready" "$work/camsim.out" && break
	sleep 0.1
done
grep -q "vantrel-camsim: ready" "$work/camsim.out" || { echo "FAIL: the simulator did not start"; cat "$work/camsim.out"; exit 1; }
read_from_missing_store "a simulator on the bus, with a store of its own" "$store_line" \
	"vantrel-host: system bus $bus: a simulator (org.vantrel.Simulator) is on it, publishing its positions into another store: give vantrel-host the --group-store it was given" \
	"Could not read ptz parameters."

exit $failed
