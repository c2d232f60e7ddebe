# summary.awk - each figure's median over its rounds, with its lowest and its highest round
#
#   awk -f bench/summary.awk rounds.txt
#
# Reads "round KEY VALUE" lines (one per round of a figure, in the order the
# rounds ran) and "ratio KEY NUMERATOR DENOMINATOR" lines, which make a figure
# of the round-by-round ratio of two others (round i over round i: two
# figures measured side by side). Writes, tab-separated, for every figure:
#   fig KEY MEDIAN LOW HIGH ROUNDS
# Portable awk (mawk): no asort.

$1 == "round" {
	if (!($2 in count)) order[++keys] = $2
	values[$2, ++count[$2]] = $3 + 0
	next
}

$1 == "ratio" {
	ratios[++nratios] = $2
	numerator[$2] = $3
	denominator[$2] = $4
	next
}

function summarize(key, n,    i, j, x, sorted, mid) {
	for (i = 1; i <= n; i++) {
		x = values[key, i]
		for (j = i - 1; j >= 1 && sorted[j] > x; j--) sorted[j + 1] = sorted[j]
		sorted[j + 1] = x
	}
	mid = (n % 2) ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
	printf "fig\t%s\t%.6g\t%.6g\t%.6g\t%d\n", key, mid, sorted[1], sorted[n], n
}

END {
	for (r = 1; r <= nratios; r++) {
		key = ratios[r]
		a = numerator[key]
		b = denominator[key]
		n = count[a] < count[b] ? count[a] : count[b]
		if (count[a] != count[b] || n == 0) {
			printf "summary.awk: %s: %d rounds of %s against %d of %s\n", key, count[a], a,
			       count[b], b > "/dev/stderr"
			failed = 1
		}
		for (i = 1; i <= n; i++)
			if (values[b, i] != 0) values[key, ++count[key]] = values[a, i] / values[b, i]
		if (count[key]) order[++keys] = key
	}
	for (k = 1; k <= keys; k++) summarize(order[k], count[order[k]])
	exit failed
}
