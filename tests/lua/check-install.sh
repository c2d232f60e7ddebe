#!/usr/bin/env bash
# check-install.sh - an installed copy of the tools runs the follow demo on its own
#
#   check-install.sh SOURCE_DIR BUILD_DIR
#
# Builds the module, vantrel-host and vantrel-camsim from a copy of the source
# tree (tests off; BUILD_DIR's toolchain file, if it has one), installs them
# with the tools into a scratch prefix, checks
# that the installed host takes its module and Lua library from the prefix
# while the tree is still there, then moves the copy and its build away and
# runs the installed demo runner, bin/vantrel-demo, from the prefix: the follow
# demo, and a script of the user's own, which must run in the directory the
# runner was started from and leave its record, ground truth and plot there.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2; exit 2; }
source_dir=$(cd "$1" && pwd)
toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$2/CMakeCache.txt" | head -n1)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-install-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$work/src prefix=$work/prefix
# shellcheck source=../support/expect.sh
. "$source_dir/tests/support/expect.sh"

# 1. Build and install from a copy of the tree.
mkdir "$src"
tar -C "$source_dir" --exclude='./build*' --exclude=./out --exclude-vcs -cf - . | tar -C "$src" -xf -
options=()
! command -v ninja >/dev/null || options+=(-G Ninja)
# The copy's own toolchain file, when it is one of the tree's.
case "$toolchain" in
"$source_dir"/*) toolchain=$src/${toolchain#"$source_dir"/} ;;
esac
[ -z "$toolchain" ] || options+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
# And its choice of the simulator's HTTP server (a cross build has none).
http=$(sed -n 's/^VANTREL_HTTP:[A-Z]*=//p' "$2/CMakeCache.txt" | head -n1)
[ -z "$http" ] || options+=(-DVANTREL_HTTP="$http")
cmake -S "$src" -B "$src/build" "${options[@]}" -DCMAKE_BUILD_TYPE=Release \
	-DVANTREL_BUILD_TESTS=OFF -DVANTREL_INSTALL_TOOLS=ON -DCMAKE_INSTALL_PREFIX="$prefix" \
	>"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$src/build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" \
	--target vantrel vantrel-host vantrel-camsim >"$work/build.log" 2>&1 \
	|| { tail -50 "$work/build.log"; exit 1; }
cmake --install "$src/build" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
(cd "$prefix" && find . -type f | sort | sed 's|^\./|  |')

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$src/build/CMakeCache.txt")
for file in bin/vantrel-host bin/vantrel-camsim bin/vantrel-demo "$libdir/libvantrel.so" \
	share/vantrel/lua/vantrel/ptz.lua share/vantrel/lua/vantrel/track.lua share/vantrel/examples/follow.lua share/vantrel/follow-report.lua \
	share/vantrel/run-report.lua \
	share/vantrel/examples/camera.conf; do
	expect "installed $file" test -e "$prefix/$file"
done

# 2. With the tree still there, the installed host uses the prefix alone.
host=$prefix/bin/vantrel-host
env -u LUA_PATH -u LUA_INIT VANTREL_HOST_TRACE=1 DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" \
	"$host" -e 'print(package.path) print(require("vantrel.ptz") ~= nil)' \
	>"$work/paths.out" 2>"$work/paths.err" || { cat "$work/paths.out" "$work/paths.err"; exit 1; }
expect "the module comes from the prefix" grep -q "trace: dlopen $prefix/$libdir/libvantrel.so" "$work/paths.err"
expect "the example camera comes from the prefix" \
	grep -q "using the example camera description $prefix/share/vantrel/examples/camera.conf" "$work/paths.err"
expect "package.path starts with the prefix" grep -q "^$prefix/share/vantrel/lua/?.lua;" "$work/paths.out"
expect "nothing of the source tree" bash -c "! grep -q '$src' '$work/paths.out' '$work/paths.err'"
"$host" --help >"$work/help.out"
expect "--help lists the installation's module" grep -q "$prefix/$libdir/libvantrel.so" "$work/help.out"

# 3. Without the tree, the installed runner runs the follow demo.
mv "$src" "$work/src.gone"
mkdir "$work/run"
status=0
(cd "$work/run" && env -u LUA_PATH -u LUA_INIT "$prefix/bin/vantrel-demo" --duration 3 -- --plain) \
	>"$work/demo.log" 2>&1 </dev/null || status=$?
expect "the installed demo ends well (status $status)" test "$status" -eq 0
expect "its summary" test -s "$work/run/out/follow-summary.txt"
expect "its plot" test -s "$work/run/out/follow.png"
expect "its status lines" grep -q '^t= *[0-9.]* s  tracking  ball [0-9]* x=' "$work/demo.log"
[ $fail -eq 0 ] || sed 's/^/  | /' "$work/demo.log" >&2

# 4. A script of the user's own, by a relative name, runs where the runner was started.
mkdir "$work/mine"
cat >"$work/mine/cwd.lua" <<'LUA'
local f = assert(io.open("written-here.txt", "w"))
assert(f:write(io.popen("pwd"):read("*l"), "\n"))
assert(f:close())
move(1, 0.1, moveType.ABS, 0, moveType.ABS, 0, moveType.CONT, 1)
vantrel.sleep(0.5)
LUA
status=0
(cd "$work/mine" && env -u LUA_PATH -u LUA_INIT "$prefix/bin/vantrel-demo" --script cwd.lua) \
	>"$work/mine.log" 2>&1 </dev/null || status=$?
expect "the user's script ends well (status $status)" test "$status" -eq 0
expect "it ran in the directory the runner was started from" \
	grep -qx "$work/mine" "$work/mine/written-here.txt"
expect "nothing written into the prefix" test ! -e "$prefix/written-here.txt" -a ! -e "$prefix/out"
for file in record.jsonl truth.jsonl run.dat run.png; do
	expect "its $file in ./out" test -s "$work/mine/out/$file"
done
expect "its move in the record" grep -q '"method":"Move"' "$work/mine/out/record.jsonl"
[ $fail -eq 0 ] || sed 's/^/  | /' "$work/mine.log" >&2
exit $fail
