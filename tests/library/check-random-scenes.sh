#!/usr/bin/env bash
# check-random-scenes.sh - scripts/random-scenes.lua writes scenes the simulator takes, the same
# ones again for the same seed
#
#   check-random-scenes.sh CAMSIM
#
# Each scene goes after heads.conf into a camera description that vantrel-camsim must load:
# given a bus socket that does not exist, a description it takes fails at the bus, one it
# refuses fails before.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 CAMSIM" >&2; exit 2; }
camsim=$1

top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-random-scenes.XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck source=../support/expect.sh
. "$(dirname "$0")/../support/expect.sh"

refused=0 scenes=0
for seed in 1 2 3 7; do
	lua5.4 "$top/scripts/random-scenes.lua" --out "$work/s$seed" --count 25 --seed "$seed" >/dev/null
	for scene in "$work/s$seed"/random-*.conf; do
		scenes=$((scenes + 1))
		cat "$work/s$seed/heads.conf" "$scene" >"$work/camera.conf"
		if "$camsim" --camera "$work/camera.conf" --bus "unix:path=$work/no-bus" \
			--group-store "$work/groups" >"$work/out" 2>&1 \
			|| ! grep -q 'could not connect' "$work/out"; then
			echo "refused: $scene: $(cat "$work/out")" >&2
			refused=$((refused + 1))
		fi
	done
done
expect "the simulator takes all $scenes scenes ($refused refused)" test "$refused" -eq 0
lua5.4 "$top/scripts/random-scenes.lua" --out "$work/again" --count 25 --seed 3 >/dev/null
expect "the same seed, the same scenes" diff -r "$work/s3" "$work/again"
expect "another seed, other scenes" bash -c '! diff -q "$1/random-1.conf" "$2/random-1.conf" >/dev/null' _ "$work/s1" "$work/s2"
exit "$fail"
