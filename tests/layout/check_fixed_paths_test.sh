#!/usr/bin/env bash
# check_fixed_paths_test.sh - the fixed-path check flags what it should, and only that
#
#   check_fixed_paths_test.sh CHECK
#
# Each case is one line put into a file of a small tree of its own; the check
# must name that file and line (flag) or stay quiet (pass). The cases spell
# the paths they test with @TMP@, @HOME@, @TILDE@ and @DIR@, filled in when
# the file is made, so that this file itself names no such path.
set -euo pipefail

check=${1:?usage: check_fixed_paths_test.sh CHECK}
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-fixed-paths-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# expected | file | line
cases=(
	'flag|tests/library/a.lua|do local f = io.open("@TMP@/predict-rec/sent.txt", "w"); f:close() end'
	'flag|tests/x/b.cpp|std::string png = "@TMP@/vantrel-bench-" + std::to_string(getpid()) + ".png";'
	'flag|scripts/c.sh|out=${TMPDIR:-@TMP@}/vantrel-out'
	'flag|scripts/d.sh|echo x >"$@HOME@/.vantrel_history"'
	'flag|scripts/e.sh|cp a @TILDE@/profile.txt'
	'flag|bench/f.mjs|const dir = path.join(os.home@DIR@(), "shots");'
	'flag|tests/g.lua|local f = io.open(os.getenv("@HOME@") .. "/x", "w")'
	'flag|tests/h.c|const char *home = g_get_home_@DIR@();'
	'pass|scripts/i.sh|work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-demo.XXXXXX")'
	'pass|tests/j.cpp|char path[] = "/tmp/vantrel-user-XXXXXX";'
	'pass|scripts/k.sh|# a stage sees an empty /tmp/ of its own'
	'pass|tests/l.lua|	name = "prompt: lines go to @TILDE@/.vantrel_history",'
	'pass|tests/m.lua|	env = { HOME = home },'
	'pass|scripts/n.sh|mount -t tmpfs -o mode=1777 tmpfs /tmp'
)

failures=0
for c in "${cases[@]}"; do
	IFS='|' read -r want file line <<<"$c"
	tree=$work/tree
	rm -rf "$tree"
	mkdir -p "$tree/tests" "$tree/bench" "$tree/scripts" "$tree/$(dirname "$file")"
	line=${line//@TMP@//tmp}
	line=${line//@HOME@/HOME}
	line=${line//@TILDE@/\~}
	line=${line//@DIR@/dir}
	printf '%s\n%s\n' "first line" "$line" >"$tree/$file"
	status=0
	out=$("$check" "$tree" 2>&1) || status=$?
	case $want in
	flag)
		if [ $status -ne 1 ] || [[ $out != *"$file:2:"* ]]; then
			echo "not flagged as $file:2 (status $status): $line"
			echo "$out"
			failures=$((failures + 1))
		fi ;;
	pass)
		if [ $status -ne 0 ]; then
			echo "flagged, but fine: $line"
			echo "$out"
			failures=$((failures + 1))
		fi ;;
	esac
done

[ $failures -eq 0 ] || exit 1
echo "${#cases[@]} cases"
