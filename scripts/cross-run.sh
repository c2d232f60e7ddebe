#!/usr/bin/env bash
# cross-run.sh - runs a command where the kernel starts armhf/arm64 programs under qemu, as on the camera
#
#   scripts/cross-run.sh armhf|arm64 COMMAND [ARGS...]
#
# CTest runs each test program under the emulator itself, but tests also start
# built programs on their own (the simulator, the host, store tools, the test
# program again). That needs a binfmt handler for the target. Where the machine
# has one (Debian's qemu-user-binfmt with systemd-binfmt), COMMAND runs as it
# is. Elsewhere COMMAND runs in a user and mount namespace of its own with a
# private binfmt_misc instance (Linux 6.7 and later) holding the handler: the
# machine's own handlers are left alone, and the namespace ends with COMMAND.
set -euo pipefail

[ $# -ge 2 ] || {
	echo "usage: $0 armhf|arm64 COMMAND [ARGS...]" >&2
	exit 2
}
target=$1
shift

# The ELF header fields that identify the target's programs (executables and
# position-independent ones), as Debian's qemu-user-binfmt registers them.
case "$target" in
armhf)
	triplet=arm-linux-gnueabihf
	emulator=qemu-arm
	magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
	mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' ;;
arm64)
	triplet=aarch64-linux-gnu
	emulator=qemu-aarch64
	magic='\x7f\x45\x4c\x46\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
	mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' ;;
*)
	echo "cross-run.sh: unknown target '$target' (armhf or arm64)" >&2
	exit 2 ;;
esac

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-cross-run-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Does the kernel already start the target's programs?
printf 'int main(void) { return 0; }\n' >"$scratch/probe.c"
"$triplet-gcc" -o "$scratch/probe" "$scratch/probe.c"
if "$scratch/probe" 2>/dev/null; then
	status=0
	"$@" || status=$?
	exit $status
fi

# The outer namespace (root in it) mounts the private instance and registers
# the handler; the inner one, which sees the same handler, gives the command
# back its own user and group ids.
mkdir "$scratch/binfmt"
handler=$(printf ':vantrel-%s:M::%s:%s:%s:F' "$target" "$magic" "$mask" "$(command -v "$emulator")")
if unshare --user --map-root-user --mount sh -c \
	'mount -t binfmt_misc binfmt_misc "$1" 2>/dev/null' sh "$scratch/binfmt"; then
	status=0
	unshare --user --map-root-user --mount sh -c '
		dir=$1 handler=$2 uid=$3 gid=$4
		shift 4
		mount -t binfmt_misc binfmt_misc "$dir" && printf "%s" "$handler" >"$dir/register" &&
		exec unshare --user --map-user="$uid" --map-group="$gid" "$@"' \
		sh "$scratch/binfmt" "$handler" "$(id -u)" "$(id -g)" "$@" || status=$?
	exit $status
fi

echo "cross-run.sh: no binfmt handler for $target and no private one possible here;" \
	"tests that start built programs themselves will fail" >&2
status=0
"$@" || status=$?
exit $status
