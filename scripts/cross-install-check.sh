#!/usr/bin/env bash
# cross-install-check.sh - checks what a build installs and that named platform libraries become the module's dependencies
#
#   scripts/cross-install-check.sh BUILD_DIR
#
# 1. `cmake --install BUILD_DIR` into a scratch prefix must give the module in
#    CMAKE_INSTALL_LIBDIR and nothing else (unless VANTREL_INSTALL_TOOLS=ON).
# 2. A module-only build with the same compilers (or toolchain file) and
#    VANTREL_PLATFORM_LIBS naming a stand-in platform library must record that
#    library as NEEDED, so a camera's loader finds the platform symbols through
#    the module's own dependencies.
set -euo pipefail

[ $# -eq 1 ] || {
	echo "usage: $0 BUILD_DIR" >&2
	exit 2
}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
cache=$build/CMakeCache.txt

cached() {
	sed -n "s/^$1:[A-Z]*=//p" "$cache" | head -n1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
status=0

fail() {
	echo "FAIL: $*"
	status=1
}

# 1. The install tree.
libdir=$(cached CMAKE_INSTALL_LIBDIR)
libdir=${libdir:-lib}
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
installed=$(cd "$scratch/prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
echo "installed:"
echo "$installed" | sed 's/^/  /'
if [ "$(cached VANTREL_INSTALL_TOOLS)" != ON ]; then
	[ "$installed" = "$libdir/libvantrel.so" ] \
		|| fail "expected only $libdir/libvantrel.so in the install tree"
fi

# 2. Platform libraries as the module's dependencies.
toolchain=$(cached CMAKE_TOOLCHAIN_FILE)
# The compilers CMake found for the build (not cached when a toolchain file names them).
compiler_of() {
	sed -n "s/^set($1 \"\\(.*\\)\")$/\\1/p" "$build"/CMakeFiles/[0-9]*/"$2" | head -n1
}
cc=$(compiler_of CMAKE_C_COMPILER CMakeCCompiler.cmake)
cxx=$(compiler_of CMAKE_CXX_COMPILER CMakeCXXCompiler.cmake)
[ -n "$cc" ] && [ -n "$cxx" ] || {
	echo "no compilers recorded in $build/CMakeFiles" >&2
	exit 1
}

# A stand-in for the camera's resolution library, with a soname like the real one.
cat >"$scratch/resolution.c" <<'EOF'
#include "resolution.h"

int get_max_resolution(int32_t *width, int32_t *height, int32_t view)
{
	(void)view;
	*width = 1920;
	*height = 1080;
	return 0;
}
EOF
"$cc" -shared -fPIC -I"$source_dir/include" -Wl,-soname,libcamresolution.so.1 \
	-o "$scratch/libcamresolution.so" "$scratch/resolution.c"

configure=(cmake -S "$source_dir" -B "$scratch/camera" -G Ninja -DCMAKE_BUILD_TYPE=Release
	-DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_HOST=OFF
	-DVANTREL_PLATFORM_LIBS="$scratch/libcamresolution.so")
if [ -n "$toolchain" ]; then
	configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
else
	configure+=(-DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx")
fi
"${configure[@]}" >"$scratch/configure.log" 2>&1 || {
	cat "$scratch/configure.log"
	fail "configuring a camera build with VANTREL_PLATFORM_LIBS"
	exit 1
}
cmake --build "$scratch/camera" --target vantrel >"$scratch/build.log" 2>&1 || {
	cat "$scratch/build.log"
	fail "building the module with VANTREL_PLATFORM_LIBS"
	exit 1
}

module=$scratch/camera/src/libvantrel.so
needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "camera build NEEDED:"
echo "$needed" | sed 's/^/  /'
echo "$needed" | grep -qx 'libcamresolution.so.1' \
	|| fail "the named platform library is not a dependency of the module"
# The module itself still defines none of the platform's symbols.
if readelf --dyn-syms -W "$module" | awk '$7 != "UND" { print $8 }' | grep -qx 'get_max_resolution'; then
	fail "the module defines get_max_resolution"
fi

[ $status -eq 0 ] && echo "install check passed"
exit $status
