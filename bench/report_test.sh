#!/usr/bin/env bash
# report_test.sh - the report's arithmetic and verdicts on made-up rounds: medians, spreads, misses
#
#   bench/report_test.sh        exits 0 when every case holds, 1 with the failed ones listed
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
check() { # WHAT EXPECTED ACTUAL
	if [ "$2" != "$3" ]; then
		printf 'report_test: %s: expected [%s], got [%s]\n' "$1" "$2" "$3" >&2
		failures=$((failures + 1))
	fi
}

# Figures from rounds: the median of an odd and of an even count, the lowest
# and highest round, and a ratio taken round by round (not of the medians).
cat >"$tmp/rounds" <<'ROUNDS'
round odd.ratio 1.03
round odd.ratio 0.99
round odd.ratio 1.01
round even.ns 10
round even.ns 40
round even.ns 20
round even.ns 30
round a.instr 100
round a.instr 300
round b.instr 50
round b.instr 100
ratio a_over_b a.instr b.instr
ROUNDS
awk -f "$here/summary.awk" "$tmp/rounds" >"$tmp/figures"
fig() { awk -F'\t' -v key="$1" '$2 == key { print $3, $4, $5, $6 }' "$tmp/figures"; }
check "median of three rounds" "1.01 0.99 1.03 3" "$(fig odd.ratio)"
check "median of four rounds" "25 10 40 4" "$(fig even.ns)"
check "ratio round by round" "2.5 2 3 2" "$(fig a_over_b)"

# A ratio of figures with different round counts is an error, not a guess.
printf 'round x.instr 1\nround y.instr 1\nround y.instr 2\nratio z x.instr y.instr\n' \
	>"$tmp/uneven"
status=0
awk -f "$here/summary.awk" "$tmp/uneven" >/dev/null 2>&1 || status=$?
check "uneven rounds fail" 1 "$status"

# Verdicts: each case is KEY MEDIAN LOW HIGH OP BOUND and the verdict expected.
cases=(
	"t.ratio 1.004 1.001 1.008 <= 1.01 met"
	"t.ratio 1.015 1.011 1.020 <= 1.01 MISSED"
	"t.ratio 1.008 1.002 1.013 <= 1.01 met, rounds on both sides"
	"t.ratio 1.010 1.010 1.010 <= 1.01 met"
	"t.ratio 0.95 0.90 0.99 >= 1 MISSED"
	"t.ratio 5.9 5.8 7.9 >= 1 met"
	"t.allocs 381 381 381 <= b.allocs MISSED"
	"t.allocs 380 380 380 <= b.allocs met"
	"t.allocs 0 0 0 <= 0 met"
)
for c in "${cases[@]}"; do
	read -r key median low high op bound expected <<<"$c"
	{
		printf 'fig\t%s\t%s\t%s\t%s\t9\n' "$key" "$median" "$low" "$high"
		printf 'fig\tb.allocs\t380\t380\t380\t9\n'
		printf 'group\tg\theading\n'
		printf 'target\tg\t%s\t%s\t%s\tthe case\n' "$key" "$op" "$bound"
		printf 'beside\t%s\tb.allocs\tthe other figure\n' "$key"
	} >"$tmp/results"
	status=0
	awk -F'\t' -f "$here/report.awk" "$tmp/results" >"$tmp/report" || status=$?
	verdict=$(awk '/the case/ { sub(/.*(<=|>=) +[^ ]+ +/, ""); print }' "$tmp/report")
	check "$c" "$expected" "$verdict"
	want_status=0
	case "$expected" in MISSED*) want_status=1 ;; esac
	check "$c: exit status" "$want_status" "$status"
	# The figures beside a target are printed under it only when it is missed.
	shown=$(grep -c 'beside it: the other figure' "$tmp/report" || true)
	check "$c: figures beside it" "$want_status" "$shown"
done

# A target without its figure is missed.
printf 'group\tg\theading\ntarget\tg\tnone.ratio\t<=\t1\tthe case\n' >"$tmp/results"
status=0
awk -F'\t' -f "$here/report.awk" "$tmp/results" >"$tmp/report" || status=$?
check "a target without a figure" "1 1" "$status $(grep -c 'not measured.*MISSED' "$tmp/report")"

[ "$failures" -eq 0 ] || exit 1
echo "report_test: every case holds"
