#!/usr/bin/env bash
# memcheck.sh - runs the test suite under valgrind memcheck; any error or leak fails it
#
#   scripts/memcheck.sh [ctest arguments...]      e.g. scripts/memcheck.sh -L faults
#
# Builds a RelWithDebInfo tree (build-memcheck, or $VANTREL_MEMCHECK_BUILD)
# and runs `ctest -T memcheck` in it: every test executable under valgrind,
# --error-exitcode so that a read of uninitialised or freed memory, or a
# definite or indirect leak, fails its test. GLib's one-time allocations are
# suppressed by tests/soak/valgrind.supp. Left out: tests whose command is a
# shell or Lua script (valgrind would check the interpreter, not our code),
# the ELF checks, the million-call soak, and the two group-store stress
# tests that depend on thread timing. Programs a test starts itself (dbus-daemon, vantrel-host from a
# test, the simulator) run without valgrind. The soak runs with 10^4 calls
# ($VANTREL_MEMCHECK_SOAK_CALLS) and without its resident-size check, the
# size being valgrind's own. Logs: <build>/Testing/Temporary/MemoryChecker.*.log
set -euo pipefail

cd "$(dirname "$0")/.."
top=$(pwd)
build=${VANTREL_MEMCHECK_BUILD:-build-memcheck}
jobs=${VANTREL_MEMCHECK_JOBS:-$(nproc)}

scripts/deps.sh build test
if ! command -v valgrind >/dev/null; then
	sudo=""
	[ "$(id -u)" -eq 0 ] || sudo="sudo"
	DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends valgrind
fi
valgrind=$(command -v valgrind)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

# What ctest -T reads; the project does not include(CTest) for a dashboard.
cat >"$build/DartConfiguration.tcl" <<EOF
SourceDirectory: $top
BuildDirectory: $top/$build
MemoryCheckType: Valgrind
MemoryCheckCommand: $valgrind
MemoryCheckCommandOptions: --tool=memcheck --error-exitcode=97 --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect --track-origins=yes --num-callers=40 --child-silent-after-fork=yes
MemoryCheckSuppressionFile: $top/tests/soak/valgrind.supp
TimeOut: 1800
EOF

# Script-driven and process-level checks, and what only measures time.
exclude_labels='soak-long|hardening|install|library'
# The torn-group tests count a read that gave up waiting for a writer as
# torn; valgrind runs one thread at a time and starves the writer.
exclude_names='^(lua\.host_cases|faults\.no_exit_on_close_policy|GroupStore\.(ThreadsNeverSeeATornGroup|AnotherProcessNeverSeesATornGroup))$'

start=$(date +%s)
status=0
VANTREL_SOAK_CALLS=${VANTREL_MEMCHECK_SOAK_CALLS:-10000} VANTREL_SOAK_CHECK_RSS=0 \
	ctest --test-dir "$build" -T memcheck -j "$jobs" --timeout 1800 --output-on-failure \
	-LE "$exclude_labels" -E "$exclude_names" "$@" || status=$?
echo "memcheck: $(($(date +%s) - start)) s, ctest status $status"

# ctest counts defects beside the pass/fail verdict; show what it found.
summary=$(ls -t "$build"/Testing/*/DynamicAnalysis.xml 2>/dev/null | head -n 1 || true)
if [ -n "$summary" ] && grep -q '<Defect ' "$summary"; then
	echo "memcheck: defects reported in $summary"
	status=1
fi
exit $status
