#!/usr/bin/env bash
# cross-suite.sh - builds the module, hosts and tests for the camera's ARM CPUs and runs them under qemu
#
#   scripts/cross-suite.sh [armhf|arm64|all]...   (default: all)
#
# Installs what is missing first (cross compilers, qemu-user and the target's
# multiarch libraries), then for each target configures build-<target> with the
# toolchain file from cmake/toolchains/, builds everything and runs every CTest
# test under user emulation (scripts/cross-run.sh: programs that tests start
# themselves run under it too). The bus tests start their own native
# dbus-daemon; the emulated clients talk to it over its unix socket.
#
# Environment:
#   CROSS_JOBS        parallel build and test jobs (default: nproc)
#   CROSS_BUILD_TYPE  CMAKE_BUILD_TYPE (default: RelWithDebInfo, as the workstation build)
#   CROSS_CTEST_ARGS  extra ctest arguments, e.g. "-R bus" for a quicker local run
set -euo pipefail

cd "$(dirname "$0")/.."
top=$(pwd)

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(all)
if [ "${targets[*]}" = all ]; then
	targets=(armhf arm64)
fi
for target in "${targets[@]}"; do
	case "$target" in
	armhf | arm64) ;;
	*)
		echo "cross-suite.sh: unknown target '$target' (armhf, arm64 or all)" >&2
		exit 2 ;;
	esac
done

jobs=${CROSS_JOBS:-$(nproc)}
build_type=${CROSS_BUILD_TYPE:-RelWithDebInfo}

# Same as the workstation run: the long soak stays out of the regular suite.
# Tests that need a tool with no emulated form (valgrind, a sanitizer runtime)
# carry the label native-only.
ctest_exclude='soak-long|native-only'

triplet_of() {
	case "$1" in
	armhf) echo arm-linux-gnueabihf ;;
	arm64) echo aarch64-linux-gnu ;;
	esac
}

run_target() {
	local target=$1 triplet build start configured built
	triplet=$(triplet_of "$target")
	build=build-$target
	start=$(date +%s)

	echo
	echo "=== $target: configure $build"
	cmake -S . -B "$build" -G Ninja \
		-DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/$triplet.cmake" \
		-DCMAKE_BUILD_TYPE="$build_type" \
		-DVANTREL_BUILD_TESTS=ON -DVANTREL_BUILD_HOST=ON -DVANTREL_HTTP=OFF >/dev/null
	configured=$(date +%s)

	echo "=== $target: build"
	cmake --build "$build" -j "$jobs"
	built=$(date +%s)

	echo "=== $target: test under $(sed -n 's/^VANTREL_CROSS_EMULATOR_PATH:FILEPATH=//p' \
		"$build/CMakeCache.txt")"
	local status=0
	# Emulating a threaded guest, qemu-user now and then ends a test with a
	# signal the same test never gets natively (a SIGBUS once in some dozen
	# full runs). A test that fails is run once more, and the output shows
	# both tries; a fault of ours fails the second time too.
	# Under qemu the soak's resident size is the emulator's, translation
	# cache included, which grows as new code paths are first run; the
	# memory check stays with the native runs.
	# shellcheck disable=SC2086
	VANTREL_SOAK_CHECK_RSS=0 scripts/cross-run.sh "$target" \
		ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 \
		--repeat until-pass:2 -LE "$ctest_exclude" ${CROSS_CTEST_ARGS:-} || status=$?

	echo "=== $target: configure $((configured - start)) s, build $((built - configured)) s," \
		"test $(($(date +%s) - built)) s"
	return $status
}

scripts/cross-deps.sh "${targets[@]}"

command -v qemu-arm >/dev/null && command -v qemu-aarch64 >/dev/null || {
	echo "cross-suite.sh: qemu-user is not installed" >&2
	exit 1
}

failed=()
for target in "${targets[@]}"; do
	run_target "$target" || failed+=("$target")
done

if [ ${#failed[@]} -gt 0 ]; then
	echo "cross-suite.sh: FAILED on ${failed[*]}"
	exit 1
fi
echo "cross-suite.sh: passed on ${targets[*]}"
