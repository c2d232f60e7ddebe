# report.awk - the benchmark report: every target with its figure, spread and verdict, then context
#
#   awk -F'\t' [-v verdict_file=FILE] -f bench/report.awk results.txt
#
# results.txt holds tab-separated lines, in any order:
#   fig    KEY MEDIAN LOW HIGH ROUNDS   a figure: median of its rounds, lowest, highest
#   info   TEXT                         a line of the header (machine, load, settings)
#   group  ID TITLE                     a heading; groups print in the order given
#   target ID KEY OP BOUND LABEL        KEY's median must be OP (<= or >=) BOUND, a
#                                       number or another figure's key
#   beside KEY OTHER LABEL              a figure measured side by side with target KEY,
#                                       printed under it when it is missed
#   row    ID KEY LABEL                 a figure without a target, in group ID
# A key's last part says how it prints: .ns a time, .instr instructions,
# .allocs allocations per call; anything else is a ratio. A verdict whose
# bound lies within the spread of its rounds says so ("rounds on both sides").
# With verdict_file, every target's key and verdict ("met" or "MISSED") also go
# there, one tab-separated line each, for comparing runs.
# Exits 1 when a target is missed or has no figure.

function fmt(key, x) {
	if (key ~ /\.ns$/) {
		if (x >= 1e6) return sprintf("%.2f ms", x / 1e6)
		if (x >= 1e4) return sprintf("%.1f us", x / 1e3)
		if (x >= 1e3) return sprintf("%.2f us", x / 1e3)
		return sprintf("%.1f ns", x)
	}
	if (key ~ /\.instr$/) return sprintf("%d", x + 0.5)
	if (key ~ /\.allocs$/) return sprintf("%.2f", x)
	return sprintf("%.3f", x)
}

function spread(key) {
	return sprintf("%s .. %s", fmt(key, low[key]), fmt(key, high[key]))
}

# The figures start in one column whatever the indent; a longer label pushes them on.
function figure_line(indent, label, key,    text) {
	text = sprintf("%s%s", indent, label)
	if (!(key in median))
		return sprintf("%-60s %12s", text, "not measured")
	return sprintf("%-60s %12s  %-24s", text, fmt(key, median[key]), spread(key))
}

$1 == "fig" {
	median[$2] = $3 + 0
	low[$2] = $4 + 0
	high[$2] = $5 + 0
	rounds[$2] = $6
	next
}
$1 == "info" { header[++headers] = $2; next }
$1 == "group" { if (!($2 in title)) group_order[++groups] = $2; title[$2] = $3; next }
$1 == "target" {
	n = ++targets_in[$2]
	target_key[$2, n] = $3
	target_op[$2, n] = $4
	target_bound[$2, n] = $5
	target_label[$2, n] = $6
	next
}
$1 == "beside" {
	n = ++besides[$2]
	beside_key[$2, n] = $3
	beside_label[$2, n] = $4
	next
}
$1 == "row" {
	n = ++rows_in[$2]
	row_key[$2, n] = $3
	row_label[$2, n] = $4
	next
}

END {
	print ""
	print "vantrel benchmarks"
	for (i = 1; i <= headers; i++) print "  " header[i]
	print "  Every figure is the median of its rounds, followed by its lowest and highest round."

	print ""
	print "targets"
	met = 0
	total = 0
	for (g = 1; g <= groups; g++) {
		id = group_order[g]
		if (!targets_in[id]) continue
		print "  " title[id]
		for (t = 1; t <= targets_in[id]; t++) {
			key = target_key[id, t]
			op = target_op[id, t]
			bound = target_bound[id, t]
			limit = (bound ~ /^[-+0-9.]+$/) ? bound + 0 : median[bound]
			known = (key in median) && (bound ~ /^[-+0-9.]+$/ || bound in median)
			ok = known && (op == "<=" ? median[key] <= limit : median[key] >= limit)
			total++
			met += ok
			# When the bound lies between the lowest and the highest round, the
			# verdict of the median is as close as the rounds' own spread.
			near = known && low[key] <= limit && limit <= high[key] && low[key] < high[key]
			if (verdict_file != "")
				printf "%s\t%s\n", key, ok ? "met" : "MISSED" > verdict_file
			printf "%s  %s %-10s %s%s\n", figure_line("    ", target_label[id, t], key), op,
			       known ? fmt(key, limit) : "?", ok ? "met" : "MISSED",
			       near ? ", rounds on both sides" : ""
			if (ok) continue
			for (b = 1; b <= besides[key]; b++)
				print figure_line("        beside it: ", beside_label[key, b],
						  beside_key[key, b])
		}
	}
	print ""
	printf "  %d of %d targets met%s\n", met, total, met < total ? "; the others MISSED" : ""

	print ""
	print "context: figures without a target"
	for (g = 1; g <= groups; g++) {
		id = group_order[g]
		if (!rows_in[id]) continue
		print "  " title[id]
		for (r = 1; r <= rows_in[id]; r++)
			print figure_line("    ", row_label[id, r], row_key[id, r])
	}
	exit met < total
}
