#!/usr/bin/env bash
# deps.sh - installs the Debian 12 packages a build needs, skipping what is present
#
#   scripts/deps.sh [build|test|bench|cross]...   (default: build)
set -euo pipefail

packages_for() {
	case "$1" in
	build)
		echo build-essential cmake ninja-build pkg-config libglib2.0-dev \
			liblua5.4-dev lua5.4 libreadline-dev dbus libgtest-dev gnuplot-nox \
			libsoup-3.0-dev libturbojpeg0-dev libcairo2-dev curl ;;
	test)
		echo build-essential cmake ninja-build pkg-config libglib2.0-dev \
			liblua5.4-dev lua5.4 libreadline-dev dbus libgtest-dev gnuplot-nox \
			libsoup-3.0-dev libturbojpeg0-dev libcairo2-dev curl \
			clang-14 libclang-rt-14-dev binutils \
			lua5.1 lua5.2 lua5.3 luajit ;;
	bench)
		echo libbenchmark-dev valgrind lua5.3 lua-lgi ;;
	cross)
		echo qemu-user g++-arm-linux-gnueabihf g++-aarch64-linux-gnu ;;
	*)
		echo "deps.sh: unknown set '$1'" >&2
		exit 2 ;;
	esac
}

sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(build)

missing=()
for set in "${sets[@]}"; do
	for pkg in $(packages_for "$set"); do
		if ! dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
			missing+=("$pkg")
		fi
	done
done

[ ${#missing[@]} -gt 0 ] || exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine often runs its own updates right after boot: wait for the
# package manager's lock (up to 10 minutes) instead of failing at once.
lock=(-o DPkg::Lock::Timeout=600)
$sudo apt-get "${lock[@]}" update -q
$sudo apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
