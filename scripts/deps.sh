#!/usr/bin/env bash
# deps.sh - installs the Debian 12 packages a build needs, skipping what is present
#
#   scripts/deps.sh [build|test|bench|browser|cross|release]...   (default: build)
#
# The browser set (also part of test) is Chromium, node and npm, unshare, ip
# and tc (util-linux, iproute2) for the test's throttled link, and the npm
# packages of the browser test, installed with `npm ci` from its lock file in
# tests/browser (checked against the lock's hashes, no install scripts run,
# skipped when what is there came from the same lock).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)

packages_for() {
	case "$1" in
	build)
		echo build-essential cmake ninja-build pkg-config libglib2.0-dev \
			liblua5.4-dev lua5.4 libreadline-dev dbus libgtest-dev gnuplot-nox \
			libsoup-3.0-dev libjson-glib-dev libturbojpeg0-dev libcairo2-dev curl ;;
	test)
		packages_for build
		echo clang-14 libclang-rt-14-dev binutils lua5.1 lua5.2 lua5.3 luajit
		packages_for browser ;;
	browser)
		# unshare, ip and tc: the test's own network namespace and its throttle.
		echo chromium util-linux iproute2
		# Node from Debian (18) unless a node is there already (it may come
		# from elsewhere, with its own npm, which Debian's npm would conflict with).
		command -v node >/dev/null && command -v npm >/dev/null || echo nodejs npm ;;
	bench)
		echo libbenchmark-dev valgrind lua5.3 lua-lgi ;;
	cross)
		echo qemu-user g++-arm-linux-gnueabihf g++-aarch64-linux-gnu ;;
	release)
		# dpkg-shlibdeps and Debian's symbols files, readelf and strip, CPack's xz.
		echo dpkg-dev binutils xz-utils ;;
	*)
		echo "deps.sh: unknown set '$1'" >&2
		exit 2 ;;
	esac
}

sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(build)

missing=()
browser=0
for set in "${sets[@]}"; do
	case "$set" in test | browser) browser=1 ;; esac
	for pkg in $(packages_for "$set"); do
		if ! dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
			missing+=("$pkg")
		fi
	done
done

if [ ${#missing[@]} -gt 0 ]; then
	echo "Installing: ${missing[*]}"
	sudo=""
	[ "$(id -u)" -eq 0 ] || sudo="sudo"
	export DEBIAN_FRONTEND=noninteractive
	# A fresh machine often runs its own updates right after boot: wait for the
	# package manager's lock (up to 10 minutes) instead of failing at once.
	lock=(-o DPkg::Lock::Timeout=600)
	$sudo apt-get "${lock[@]}" update -q
	$sudo apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi

# The browser test's npm packages, exactly as its lock file has them.
if [ $browser -eq 1 ]; then
	dir=$top/tests/browser
	want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
	stamp=$dir/node_modules/.package-lock.sha256
	if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
		echo "Installing the browser test's npm packages (npm ci in tests/browser)"
		(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund)
		echo "$want" >"$stamp"
	fi
fi
