#!/usr/bin/env bash
# check_architecture_test.sh - the map check names what the map leaves out, and only that
#
#   check_architecture_test.sh CHECK
set -euo pipefail

check=${1:?usage: check_architecture_test.sh CHECK}
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-architecture-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

tree=$work/tree
mkdir -p "$tree/doc" "$tree/src/base" "$tree/tests/fuzz/corpus/zoom" "$tree/build/x" \
	"$tree/tests/browser/node_modules/y"
printf 'vantrel\nvantrel_base\n' >"$work/targets.txt"

failures=0
# expected status | what the output must hold | the map
run() {
	local want=$1 expect=$2 map=$3 status=0 out
	printf '%s\n' "$map" >"$tree/doc/architecture.md"
	out=$("$check" "$tree" "$work/targets.txt" 2>&1) || status=$?
	if [ "$status" != "$want" ] || ! grep -qF -- "$expect" <<<"$out"; then
		echo "FAIL: map '$map': status $status (want $want), output:"
		echo "$out"
		failures=$((failures + 1))
	fi
}

all='`doc/` `src/` `src/base/` `tests/` `tests/browser/` `tests/fuzz/` `tests/fuzz/corpus/` `vantrel` `vantrel_base`'
run 0 'names every directory and every target' "$all"
run 1 'directory src/base/ is not named' "${all/\`src\/base\/\` /}"
run 1 'target vantrel_base is not named' "${all/ \`vantrel_base\`/}"
# A name without its backquotes, or a directory without its slash, is not a name in the map.
run 1 'directory tests/fuzz/ is not named' "${all/\`tests\/fuzz\/\` /tests/fuzz/ }"
run 1 'target vantrel is not named' "${all/ \`vantrel\` / vantrel }"

if [ "$failures" -gt 0 ]; then
	echo "check_architecture_test.sh: $failures case(s) failed"
	exit 1
fi
echo "check_architecture_test.sh: every case passed"
