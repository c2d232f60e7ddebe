#!/usr/bin/env bash
# check-follow-report.sh - scripts/follow-report.lua on small truth files: a last line still being written, a bad one
#
#   check-follow-report.sh
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-follow-report-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

header='{"truth":{"clock_start":10,"rate":50},"views":[{"view":1,"fov":[63,35.4],"stream":[640,360]}],"objects":[{"name":"ball","size":[4,4],"colour":"#e03020"}]}'
tick() {
	printf '{"time":%s,"objects":[{"name":"ball","pan":%s,"tilt":0}],"views":[{"view":1,"pan":0,"tilt":0,"zoom":1}]}\n' "$1" "$2"
}
printf 'view = 1\nobject = ball\nstart = 10.05\nfinish = 10.5\n' >"$work/run.txt"

fail=0
report() {
	lua5.4 "$top/scripts/follow-report.lua" --truth "$1" --run "$work/run.txt" --out "$work/out" \
		--no-plot
}

# The simulator writes on while the run is scored: its last line may be cut.
{ echo "$header"; tick 0.1 0.01; tick 0.2 0.02; printf '{"time":0.3,"objects":[{"na'; } >"$work/writing.jsonl"
if out=$(report "$work/writing.jsonl" 2>&1) && grep -q '^follow: 2 samples, mean error 2.70 degrees' <<<"$out"; then
	echo "ok   a last line still being written is left out"
else
	echo "FAIL a last line still being written: $out" >&2
	fail=1
fi

# A whole line that is not JSON is an error naming the file and the line.
{ echo "$header"; tick 0.1 0.01; echo '{"time":0.2,"objects":[{"na'; tick 0.3 0.03; } >"$work/bad.jsonl"
if out=$(report "$work/bad.jsonl" 2>&1); then
	echo "FAIL a bad line was taken: $out" >&2
	fail=1
elif grep -q "bad.jsonl:3: unterminated string" <<<"$out"; then
	echo "ok   a bad line: $out"
else
	echo "FAIL a bad line: $out" >&2
	fail=1
fi
exit $fail
