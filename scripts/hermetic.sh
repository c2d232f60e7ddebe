#!/usr/bin/env bash
# hermetic.sh - runs a command with an empty /tmp, /dev/shm and HOME of its own
#
#   scripts/hermetic.sh COMMAND [ARGUMENT]...
#
# As root, the command runs in a mount namespace of its own with a fresh
# tmpfs on /tmp and on /dev/shm, so that nothing an earlier run left there
# can be seen (and nothing it leaves outlives it); HOME and XDG_RUNTIME_DIR
# are new folders inside that /tmp. The current folder (the checkout, with
# its build folders) stays where it is, even when it lies under /tmp. The
# rest of the file system is shared as usual; mounts made inside (a test's
# small tmpfs) stay inside.
#
# Not as root (or where mount namespaces are not allowed) /tmp cannot be
# replaced: the command gets TMPDIR, HOME and XDG_RUNTIME_DIR in a new folder
# instead, removed afterwards, and a line on standard error says so. Tests
# that honour TMPDIR then see nothing of earlier runs; the shared /tmp stays
# visible to anything that names it (which the fixed-path check forbids).
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: hermetic.sh COMMAND [ARGUMENT]..." >&2; exit 2; }

private_home() { # $1: the folder to make HOME and XDG_RUNTIME_DIR in
	export HOME=$1/home XDG_RUNTIME_DIR=$1/run
	mkdir -m 700 "$HOME" "$XDG_RUNTIME_DIR"
}

if [ "${VANTREL_HERMETIC:-}" = inside ]; then
	here=$(pwd)
	mount -t tmpfs -o mode=1777 vantrel-tmp /tmp
	mount -t tmpfs -o mode=1777 vantrel-shm /dev/shm
	case "$here/" in
	/tmp/* | /dev/shm/*)
		# The new tmpfs hides the checkout: bind the folder this shell is
		# still in (not its name, which now means the empty tmpfs) back to it.
		mkdir -p "$here"
		mount --no-canonicalize --bind . "$here"
		cd "$here" ;;
	esac
	unset VANTREL_HERMETIC TMPDIR
	private_home "$(mktemp -d /tmp/vantrel-stage.XXXXXX)"
	exec "$@"
fi

if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
	VANTREL_HERMETIC=inside exec unshare --mount --propagation private -- "$0" "$@"
fi

echo "hermetic.sh: not root, so /tmp stays shared; TMPDIR, HOME and XDG_RUNTIME_DIR are new folders" >&2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-stage.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/tmp"
export TMPDIR=$scratch/tmp
private_home "$scratch"
status=0
"$@" || status=$?
exit $status
