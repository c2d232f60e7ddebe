#!/usr/bin/env bash
# run-page-test.sh - runs a script of the browser test with node, or says why it cannot
#
#   tests/browser/run-page-test.sh [--script NAME.mjs] ARGS...   (page_test.mjs by default)
#
# Without node or the npm packages (scripts/deps.sh test installs both) it exits
# 77, which CTest counts as skipped, with the reason; with CI=true it fails.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
script=page_test.mjs
if [ "${1:-}" = --script ]; then
	script=$2
	shift 2
fi

cannot() {
	if [ "${CI:-}" = true ]; then
		echo "FAIL: $*" >&2
		exit 1
	fi
	echo "SKIP: $*" >&2
	exit 77
}

command -v node >/dev/null || cannot "no node: install Debian's nodejs and npm (scripts/deps.sh test)"
[ -d "$here/node_modules/puppeteer-core" ] ||
	cannot "puppeteer-core is not installed in $here: run scripts/deps.sh test"
exec node "$here/$script" "$@"
