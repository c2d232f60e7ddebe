#!/usr/bin/env bash
# cross-deps.sh - installs what a cross build for the camera's ARM CPUs needs, skipping what is present
#
#   scripts/cross-deps.sh armhf|arm64...
#
# The cross compilers and qemu-user (scripts/deps.sh build cross), the target
# architectures, and the target's multiarch libraries the module, the hosts and
# the tests build against. Used by scripts/cross-suite.sh and scripts/release.sh.
set -euo pipefail

cd "$(dirname "$0")/.."

targets=("$@")
[ ${#targets[@]} -gt 0 ] || {
	echo "usage: $0 armhf|arm64..." >&2
	exit 2
}
for target in "${targets[@]}"; do
	case "$target" in
	armhf | arm64) ;;
	*)
		echo "cross-deps.sh: unknown target '$target' (armhf or arm64)" >&2
		exit 2 ;;
	esac
done

# Target libraries, installed for the target and natively in one apt-get call:
# Multi-Arch: same packages must have one version on every architecture, so
# the native ones move along when the target's are newer.
# libsoup-3.0-dev is not among them: Debian 12's cannot be installed for two
# architectures at once (its libsysprof-capture-4-dev is not Multi-Arch: same),
# so the cross builds leave the simulator's HTTP server out (VANTREL_HTTP=OFF).
target_packages=(libglib2.0-dev libstdc++6 libgtest-dev liblua5.4-dev libreadline-dev
	libturbojpeg0-dev libcairo2-dev)

installed() {
	dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

scripts/deps.sh build cross

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

update=0
missing=()
for arch in "${targets[@]}"; do
	if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
		echo "Adding the $arch architecture"
		$sudo dpkg --add-architecture "$arch"
		update=1
	fi
	for pkg in "${target_packages[@]}"; do
		installed "$pkg:$arch" || missing+=("$pkg:$arch")
	done
done
[ ${#missing[@]} -gt 0 ] || exit 0

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ $update -eq 1 ] || ! apt-cache show "${missing[0]}" >/dev/null 2>&1; then
	$sudo apt-get update -q
fi
# The postinst of libglib2.0-0:<arch> runs target helpers and reports
# "Exec format error" where no binfmt handler is registered; harmless.
install=(apt-get install -y -q --no-install-recommends "${target_packages[@]}" "${missing[@]}")
[ -z "$sudo" ] || install=("$sudo" "${install[@]}")
# Package lists older than the mirror name files it no longer has.
"${install[@]}" || { $sudo apt-get update -q && "${install[@]}"; }
