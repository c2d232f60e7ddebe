#!/usr/bin/env bash
# check-version.sh - the project's version as vantrel-host, vantrel-camsim and the Lua library give it
#
#   check-version.sh VERSION HOST CAMSIM
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 VERSION HOST CAMSIM" >&2; exit 2; }
version=$1 host=$2 camsim=$3
failures=0
expect() { # WHAT GOT WANT
	if [ "$2" = "$3" ]; then
		echo "ok   $1: $2"
	else
		echo "FAIL $1: '$2', expected '$3'"
		failures=$((failures + 1))
	fi
}

expect "vantrel-host --version" "$("$host" --version | head -n1 | cut -d' ' -f1-2)" "vantrel-host $version"
expect "vantrel-camsim --version" "$("$camsim" --version)" "vantrel-camsim $version"
expect "ptz.VERSION" "$("$host" -e 'print(require("vantrel.ptz").VERSION)' </dev/null)" "$version"
[ "$failures" -eq 0 ]
