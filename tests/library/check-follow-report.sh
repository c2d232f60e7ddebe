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
# A run names the track number it followed: the object is the one the truth's pictures
# put behind it, ticks out of the scene do not count, and a loss is checked against the
# call record: its stop came 0.04 s after the coasting time, the view went 0.9 degrees.
two='{"truth":{"clock_start":10,"rate":50},"views":[{"view":1,"fov":[63,35.4],"stream":[640,360]}],"objects":[{"name":"a","size":[4,4],"colour":"#e03020"},{"name":"b","size":[4,4],"colour":"#e03020"}]}'
{
	echo "$two"
	echo '{"time":0.1,"objects":[{"name":"a","pan":0.5,"tilt":0},{"name":"b","pan":0.01,"tilt":0}],"views":[{"view":1,"pan":0,"tilt":0,"zoom":1,"picture":{"index":1,"found":[{"track":7,"class":"c","object":"b","box":[0,0,0.1,0.1]},{"track":8,"class":"c","object":null,"box":[0.5,0.5,0.1,0.1]}]}}]}'
	echo '{"time":0.2,"objects":[{"name":"a","pan":0.5,"tilt":0},{"name":"b","pan":0.02,"tilt":0}],"views":[{"view":1,"pan":0.005,"tilt":0,"zoom":1}]}'
	echo '{"time":0.3,"objects":[{"name":"a","pan":0.5,"tilt":0},{"name":"b","pan":0.9,"tilt":0,"present":false}],"views":[{"view":1,"pan":0.01,"tilt":0,"zoom":1}]}'
} >"$work/tracks.jsonl"
echo '{"time":0.24,"method":"Move","path":"/com/vorlin/PTZ/Coordinator/1","args":[],"decoded":{"pan_type":"CONT","pan_rate":0,"tilt_type":"CONT","tilt_rate":0,"zoom_type":"CONT","zoom_rate":0,"speed":0},"reply":[]}' >"$work/calls.jsonl"
printf 'view = 1\ntrack = 7\nclass = c\nstart = 10.05\nfinish = 10.5\ntick_s = 0.1\nlost = 10.1 10.24 0.01 0 0.1 0.005 0\n' >"$work/run-track.txt"
if out=$(lua5.4 "$top/scripts/follow-report.lua" --truth "$work/tracks.jsonl" --run "$work/run-track.txt" \
	--out "$work/out-track" --record "$work/calls.jsonl" --no-plot 2>&1) \
	&& grep -q '^object = b$' "$work/out-track/follow-summary.txt" \
	&& grep -q '^samples = 2$' "$work/out-track/follow-summary.txt" \
	&& grep -q '^lost_episodes = 1$' "$work/out-track/follow-summary.txt" \
	&& grep -q '^stop_late_s = 0.040' "$work/out-track/follow-summary.txt" \
	&& grep -q '^travel_while_lost = 0.005000' "$work/out-track/follow-summary.txt"; then
	echo "ok   the object behind the track number, a loss checked against the calls"
else
	echo "FAIL the object behind the track number: $out" >&2
	cat "$work/out-track/follow-summary.txt" >&2 || true
	fail=1
fi
exit $fail
