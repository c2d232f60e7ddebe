#!/bin/sh
# run-lua.sh - runs a Lua script in the interpreter named; a missing one skips (77), or fails in CI
#
#   run-lua.sh INTERPRETER SCRIPT [ARGS...]
#
# INTERPRETER is a path or a name looked up on PATH. Without it the test is
# skipped with exit status 77 and a message, unless CI=true: then it fails.
[ $# -ge 2 ] || { echo "usage: $0 INTERPRETER SCRIPT [ARGS...]" >&2; exit 2; }
interpreter=$1
shift
if ! command -v "$interpreter" >/dev/null 2>&1; then
	echo "run-lua.sh: no $interpreter here (scripts/deps.sh test installs it)" >&2
	[ "${CI:-}" = true ] && exit 1
	exit 77
fi
exec "$interpreter" "$@"
