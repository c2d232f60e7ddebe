#!/usr/bin/env bash
# check-demo-run.sh - a user's own script through scripts/demo.sh: where it runs, what the run leaves
#
#   check-demo-run.sh HOST CAMSIM
#
# From a folder of its own, runs a script given by a relative name and checks
# that it ran in that folder (a relative file it writes lands there, not in the
# source tree), that --out (default ./out) holds the run's call record, ground
# truth, data and plot with its moves, that a script of the user's own called
# follow.lua is run as given (not as the follow example), and that --help
# answers with status 0 and an unknown option with 2.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 HOST CAMSIM" >&2; exit 2; }
host=$1 camsim=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-demo-run-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$top/tests/support/expect.sh"
demo=("$top/scripts/demo.sh" --no-build --host "$host" --camsim "$camsim")

mkdir "$work/mine"
cat >"$work/mine/cwd.lua" <<'LUA'
local f = assert(io.open("written-here.txt", "w"))
assert(f:write(io.popen("pwd"):read("*l"), "\n"))
assert(f:close())
move(1, 0.1, moveType.ABS, 0, moveType.ABS, 0, moveType.CONT, 1)
vantrel.sleep(0.6)
move(1, 0, moveType.CONT, 0, moveType.CONT, 0, moveType.CONT, 0)
LUA
status=0
(cd "$work/mine" && "${demo[@]}" --script cwd.lua) >"$work/cwd.log" 2>&1 || status=$?
expect "the script ends well (status $status)" test "$status" -eq 0
expect "it ran in the folder the command was run from" \
	grep -qx "$work/mine" "$work/mine/written-here.txt"
expect "nothing written into the tree" test ! -e "$top/written-here.txt"
for file in record.jsonl truth.jsonl run.dat run-moves.dat; do
	expect "its $file in ./out" test -s "$work/mine/out/$file"
done
expect "its plot is a PNG" bash -c \
	"[ \"\$(head -c 8 '$work/mine/out/run.png' | od -An -tx1 | tr -d ' \n')\" = 89504e470d0a1a0a ]"
expect "both moves in the record" test "$(grep -c '"method":"Move"' "$work/mine/out/record.jsonl")" -eq 2
expect "an ABS move and a stop in the plot's moves" \
	bash -c "grep -q ' 1 abs\$' '$work/mine/out/run-moves.dat' && grep -q ' 1 stop\$' '$work/mine/out/run-moves.dat'"
expect "the head's way in the data (to 18 degrees)" \
	awk '$1 !~ /^#/ && $2 > 17.9 { found = 1 } END { exit !found }' "$work/mine/out/run.dat"
[ $fail -eq 0 ] || sed 's/^/  | /' "$work/cwd.log" >&2

# A follow.lua of the user's own gets its own arguments only, and is not scored.
mkdir "$work/other"
cat >"$work/other/follow.lua" <<'LUA'
print("own follow.lua, arguments: " .. table.concat(arg, " "))
LUA
status=0
(cd "$work/other" && "${demo[@]}" --script follow.lua --out "$work/other/o" -- a b) \
	>"$work/other.log" 2>&1 || status=$?
expect "the own follow.lua ends well (status $status)" test "$status" -eq 0
expect "with the arguments given, nothing added" grep -qx "own follow.lua, arguments: a b" "$work/other.log"
expect "not scored as the follow demo" test ! -e "$work/other/o/follow-summary.txt"
[ $fail -eq 0 ] || sed 's/^/  | /' "$work/other.log" >&2

status=0
"$top/scripts/demo.sh" --help >"$work/help.out" 2>"$work/help.err" || status=$?
expect "--help: status 0 ($status)" test "$status" -eq 0
expect "--help: the usage on standard output" grep -q -- "--script FILE" "$work/help.out"
status=0
"$top/scripts/demo.sh" --no-such-option >"$work/bad.out" 2>"$work/bad.err" || status=$?
expect "an unknown option: status 2 ($status)" test "$status" -eq 2
expect "an unknown option: named on standard error" grep -q "unknown option --no-such-option" "$work/bad.err"
exit $fail
