#!/usr/bin/env bash
# release.sh - makes what goes onto a camera: per CPU an archive and a Debian package, checked first
#
#   scripts/release.sh [--out DIR] [armhf|arm64|x86_64]...   (default: all three; DIR: out/release)
#
# From the commit checked out (HEAD; changes not committed are not in it), for
# each target: the module as the camera builds it (Release, hidden symbols,
# hardened, stripped), the Lua library and its annotations, the example
# scripts, INSTALL and MANIFEST (version, target, compiler, exports, imports
# and the libraries they come from, the oldest glibc and GLib it needs, Debian
# dependencies by dpkg-shlibdeps, SHA-256 of each file). See doc/release.md.
#
# Everything is built twice, from two copies of the commit in different
# folders, and the two must give the same bytes. Before anything is written to
# DIR each module must pass scripts/release/check-module.sh (exports, hardening,
# imports, the oldest glibc and GLib of CMakeLists.txt, no build machine's
# path) and answer the six functions in vantrel-host under qemu for its CPU
# against vantrel-camsim on a private bus.
#
# DIR gets vantrel-VERSION-TARGET.tar.gz for each target, vantrel_VERSION_ARCH.deb
# for armhf and arm64 (made by CPack), and SHA256SUMS.
#
# Environment: RELEASE_JOBS (parallel build jobs, default nproc).
set -euo pipefail

cd "$(dirname "$0")/.."
top=$(pwd)

out=$top/out/release
targets=()
while [ $# -gt 0 ]; do
	case "$1" in
	--out)
		[ $# -ge 2 ] || { echo "release.sh: --out needs a folder" >&2; exit 2; }
		out=$(realpath -m "$2")
		shift 2 ;;
	armhf | arm64 | x86_64) targets+=("$1"); shift ;;
	-h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
	*) echo "release.sh: unknown argument '$1' (armhf, arm64, x86_64 or --out DIR)" >&2; exit 2 ;;
	esac
done
[ ${#targets[@]} -gt 0 ] || targets=(armhf arm64 x86_64)
jobs=${RELEASE_JOBS:-$(nproc)}

triplet_of() {
	case "$1" in
	armhf) echo arm-linux-gnueabihf ;;
	arm64) echo aarch64-linux-gnu ;;
	x86_64) echo x86_64-linux-gnu ;;
	esac
}
deb_arch_of() {
	case "$1" in
	armhf) echo armhf ;;
	arm64) echo arm64 ;;
	x86_64) echo amd64 ;;
	esac
}
emulator_of() {
	case "$1" in
	armhf) echo qemu-arm ;;
	arm64) echo qemu-aarch64 ;;
	x86_64) echo "" ;;
	esac
}
# The targets a Debian package is made for: the cameras' CPUs.
packaged() {
	[ "$1" != x86_64 ]
}

step() {
	echo "=== $*"
}
die() {
	echo "release.sh: $*" >&2
	exit 1
}

# What it needs: the build set, dpkg-dev (dpkg-shlibdeps), the cross compilers
# and the target libraries.
scripts/deps.sh build release
cross=()
for target in "${targets[@]}"; do
	[ "$target" = x86_64 ] || cross+=("$target")
done
[ ${#cross[@]} -eq 0 ] || scripts/cross-deps.sh "${cross[@]}"

git rev-parse --verify -q HEAD >/dev/null || die "not in a git checkout with a commit"
commit=$(git rev-parse HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
	echo "release.sh: the work tree has changes that are not committed; the release is of $commit without them" >&2
# Every time stamp of the release is the commit's.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
release_date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)

# The work folder: two copies of the commit, in folders of different names and
# depths, each with its builds.
work=$top/build-release
rm -rf "$work"
mkdir -p "$work"
trees=("$work/one/vantrel" "$work/second/copy/vantrel-source")
for tree in "${trees[@]}"; do
	mkdir -p "$tree"
	git archive --format=tar "$commit" | tar -x -C "$tree"
done

env_of() { # VARIABLE BUILD: what CMakeLists.txt wrote to release.env
	sed -n "s/^$1=//p" "$2/release.env"
}

# Configures and builds the camera module of TREE for TARGET in BUILD, then
# installs it stripped into BUILD/stage.
build_module() {
	local tree=$1 target=$2 build=$3 triplet args
	triplet=$(triplet_of "$target")
	args=(-S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
		-DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_HOST=OFF -DCMAKE_INSTALL_LIBDIR=lib
		# No folder of this machine in the objects: __FILE__ and any debug
		# information name the source as vantrel/ and the build as build/.
		"-DCMAKE_C_FLAGS=-ffile-prefix-map=$tree=vantrel -ffile-prefix-map=$build=build"
		"-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$tree=vantrel -ffile-prefix-map=$build=build"
		-DCMAKE_SHARED_LINKER_FLAGS=-Wl,--build-id=sha1
		-DCMAKE_MODULE_LINKER_FLAGS=-Wl,--build-id=sha1)
	if [ "$target" = x86_64 ]; then
		args+=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)
	else
		args+=(-DCMAKE_TOOLCHAIN_FILE="$tree/cmake/toolchains/$triplet.cmake")
	fi
	cmake "${args[@]}" >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; die "configuring $build"; }
	cmake --build "$build" -j "$jobs" >"$build.build.log" 2>&1 || { cat "$build.build.log"; die "building $build"; }
	cmake --install "$build" --prefix "$build/stage" --strip >/dev/null
	[ "$(cd "$build/stage" && find . -type f | sort)" = "./lib/libvantrel.so" ] ||
		die "$build installs more than lib/libvantrel.so"
}

# The workstation's host for TARGET, and the simulator, built from the first tree.
build_tools() {
	local target=$1 build=$work/tools/$1 args
	args=(-S "${trees[0]}" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
		-DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_HOST=ON -DVANTREL_HTTP=OFF)
	[ "$target" = x86_64 ] ||
		args+=(-DCMAKE_TOOLCHAIN_FILE="${trees[0]}/cmake/toolchains/$(triplet_of "$target").cmake")
	mkdir -p "$work/tools"
	cmake "${args[@]}" >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; die "configuring $build"; }
	local programs=(vantrel-host)
	[ "$target" != x86_64 ] || programs+=(vantrel-camsim)
	cmake --build "$build" -j "$jobs" --target "${programs[@]}" >"$build.build.log" 2>&1 ||
		{ cat "$build.build.log"; die "building $build"; }
}

# Runs MODULE in TARGET's vantrel-host (under qemu for an ARM CPU) against the
# simulator on a private bus; the smoke script checks the six functions.
smoke() {
	local target=$1 module=$2 version=$3 dir status=0 emulator host camsim
	dir=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-release-XXXXXX")
	host=$work/tools/$target/host/lua/vantrel-host
	camsim=$work/tools/x86_64/host/camsim/vantrel-camsim
	emulator=$(emulator_of "$target")
	local conf=${trees[0]}/examples/camera.conf
	dbus-daemon --session --address="unix:path=$dir/bus" --fork --print-pid >"$dir/dbus.pid"
	"$camsim" --camera "$conf" --bus "unix:path=$dir/bus" --group-store "$dir/groups" \
		>"$dir/camsim.log" 2>&1 &
	local camsim_pid=$!
	local waited=0
	until grep -q '^vantrel-camsim: ready:' "$dir/camsim.log" || [ $waited -ge 300 ]; do
		sleep 0.1
		waited=$((waited + 1))
	done
	local run=("$host" --module "$module" --camera "$conf" --bus "unix:path=$dir/bus"
		--group-store "$dir/groups" "$top/scripts/release/smoke.lua" "$version")
	[ -z "$emulator" ] || run=("$emulator" "${run[@]}")
	# A system bus that is not there: nothing reaches the machine's own.
	DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/no-bus" "${run[@]}" >"$dir/host.log" 2>&1 || status=$?
	kill "$camsim_pid" 2>/dev/null || true
	wait "$camsim_pid" 2>/dev/null || true
	kill "$(cat "$dir/dbus.pid")" 2>/dev/null || true
	sed 's/^/    /' "$dir/host.log"
	if [ $status -ne 0 ]; then
		sed 's/^/    camsim: /' "$dir/camsim.log"
	fi
	rm -rf "$dir"
	return $status
}

# Lays out STAGE/vantrel-VERSION-TARGET from TREE and the stripped module.
lay_out() {
	local tree=$1 target=$2 build=$3 root=$4
	mkdir -p "$root/lib" "$root/lua/vantrel" "$root/lua/meta" "$root/examples"
	install -m 0644 "$build/stage/lib/libvantrel.so" "$root/lib/libvantrel.so"
	install -m 0644 "$tree"/lua/vantrel/*.lua "$root/lua/vantrel/"
	install -m 0644 "$tree"/lua/meta/*.lua "$root/lua/meta/"
	install -m 0644 "$tree"/examples/*.lua "$root/examples/"
}

# Writes ROOT/MANIFEST and ROOT/INSTALL.
write_texts() {
	local tree=$1 target=$2 build=$3 root=$4 checked=$5 depends=$6
	local version triplet compiler glibc_floor glib_floor glibc_need glib_need
	version=$(env_of VANTREL_VERSION "$build")
	glibc_floor=$(env_of VANTREL_OLDEST_GLIBC "$build")
	glib_floor=$(env_of VANTREL_OLDEST_GLIB "$build")
	triplet=$(triplet_of "$target")
	compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
	[ -n "$compiler" ] || compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' \
		"$build"/CMakeFiles/[0-9]*/CMakeCXXCompiler.cmake | head -n1)
	compiler=$("$compiler" --version | head -n1)
	glibc_need=$(sed -n 's/^  glibc \([^ ]*\) .*/\1/p' "$checked")
	glib_need=$(sed -n 's/^  glib \([^ ]*\) .*/\1/p' "$checked")
	sed -e "s|@VERSION@|$version|g" -e "s|@TARGET@|$target|g" -e "s|@TRIPLET@|$triplet|g" \
		-e "s|@GLIBC_NEED@|$glibc_need|g" -e "s|@GLIB_NEED@|$glib_need|g" \
		-e "s|@GLIBC_FLOOR@|$glibc_floor|g" -e "s|@GLIB_FLOOR@|$glib_floor|g" \
		-e "s|@DEPENDS@|$depends|g" "$tree/scripts/release/INSTALL.in" >"$root/INSTALL"
	chmod 0644 "$root/INSTALL"
	{
		echo "vantrel $version"
		echo "target: $target ($triplet)"
		echo "commit: $commit"
		echo "date: $release_date"
		echo "compiler: $compiler"
		echo "build: Release, hidden symbols and a version script, -fstack-protector-strong," \
			"-D_FORTIFY_SOURCE=2, full RELRO, immediate binding, NODELETE, stripped"
		echo "supported: glibc $glibc_floor and later, GLib $glib_floor and later"
		echo "depends: $depends"
		cat "$checked"
		echo "files:"
		(cd "$root" && find . -type f ! -name MANIFEST | sed 's|^\./||' | LC_ALL=C sort |
			while read -r file; do sha256sum "$file"; done | sed 's/^/  /')
	} >"$root/MANIFEST"
	chmod 0644 "$root/MANIFEST"
}

# Debian dependencies of MODULE, by dpkg-shlibdeps from Debian's symbols files.
shlibdeps() {
	local module=$1 dir
	dir=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-shlibdeps-XXXXXX")
	mkdir -p "$dir/debian"
	printf 'Source: vantrel\n\nPackage: vantrel\nArchitecture: any\n' >"$dir/debian/control"
	cp "$module" "$dir/libvantrel.so"
	# The platform's symbols come from the loading host, not from a library:
	# dpkg-shlibdeps names them in warnings, which say nothing here.
	(cd "$dir" && dpkg-shlibdeps -O -e libvantrel.so 2>"$dir/warnings") | sed -n 's/^shlibs:Depends=//p'
	if grep -v -e 'should already be installed in' -e 'used by .* found in none of the libraries' \
		-e 'were not linked against' -e 'symbol .* used by' "$dir/warnings" | grep -q .; then
		cat "$dir/warnings" >&2
	fi
	rm -rf "$dir"
}

# The manifest of ROOT says what its files are: the module checked once more,
# as it lies there, gives the manifest's exports, imports and needs, and every
# file has the manifest's SHA-256.
verify_manifest() {
	local target=$1 root=$2
	scripts/release/check-module.sh --triplet "$(triplet_of "$target")" \
		--glibc "$glibc_floor" --glib "$glib_floor" "$root/lib/libvantrel.so" >"$root.checked" ||
		die "$target: the module in $root fails the release's checks"
	sed -n '/^exports:/,/^files:/p' "$root/MANIFEST" | sed '$d' | cmp -s - "$root.checked" ||
		die "$target: the exports, imports or needs of the module laid out differ from its manifest"
	rm -f "$root.checked"
	(cd "$root" && sed -n '/^files:/,$s/^  //p' MANIFEST | sha256sum --quiet -c) ||
		die "$target: a file differs from its SHA-256 in the manifest"
}

# A tar.gz of DIR's folder NAME with no trace of this machine: sorted names,
# the commit's time, owner root.
archive() {
	local dir=$1 name=$2 file=$3
	(cd "$dir" && tar --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" \
		--owner=0 --group=0 --numeric-owner --mode='u+rw,go+r,go-w' -cf - "$name") |
		gzip -9 -n >"$file"
}

# The Debian package of ROOT, by CPack, into DIR.
package() {
	local tree=$1 target=$2 root=$3 dir=$4 version=$5 depends=$6 arch triplet debroot
	arch=$(deb_arch_of "$target")
	triplet=$(triplet_of "$target")
	debroot=$dir/root
	mkdir -p "$debroot/usr/lib/$triplet/vantrel" "$debroot/usr/share/vantrel/lua" \
		"$debroot/usr/share/doc/vantrel"
	cp -p "$root/lib/libvantrel.so" "$root/MANIFEST" "$root/INSTALL" "$debroot/usr/lib/$triplet/vantrel/"
	cp -rp "$root/lua/vantrel" "$root/lua/meta" "$debroot/usr/share/vantrel/lua/"
	cp -rp "$root/examples" "$debroot/usr/share/doc/vantrel/"
	find "$debroot" -type d -exec chmod 0755 {} +
	sed -e "s|@VERSION@|$version|g" -e "s|@ARCH@|$arch|g" -e "s|@DEPENDS@|$depends|g" \
		-e "s|@ROOT@|$debroot|g" -e "s|@DIR@|$dir|g" \
		"$tree/scripts/release/CPackConfig.cmake.in" >"$dir/CPackConfig.cmake"
	(cd "$dir" && cpack --config "$dir/CPackConfig.cmake" >"$dir/cpack.log" 2>&1) ||
		{ cat "$dir/cpack.log"; die "cpack for $target"; }
	[ -f "$dir/vantrel_${version}_$arch.deb" ] || { cat "$dir/cpack.log"; die "cpack made no package for $target"; }
}

# The home and temporary folders too, where they are folders of their own.
machine_paths=()
for path in "${HOME:-}" "${TMPDIR:-}"; do
	path=${path%/}
	[ ${#path} -lt 2 ] || machine_paths+=(--forbid "$path")
done

version=""
glibc_floor="" glib_floor=""
for target in "${targets[@]}"; do
	step "$target: the module, twice"
	for i in 0 1; do
		build_module "${trees[$i]}" "$target" "$work/build-$i-$target"
	done
	v=$(env_of VANTREL_VERSION "$work/build-0-$target")
	[ -z "$version" ] || [ "$version" = "$v" ] || die "two versions in one release: $version, $v"
	version=$v
	glibc_floor=$(env_of VANTREL_OLDEST_GLIBC "$work/build-0-$target")
	glib_floor=$(env_of VANTREL_OLDEST_GLIB "$work/build-0-$target")
	cmp "$work/build-0-$target/stage/lib/libvantrel.so" "$work/build-1-$target/stage/lib/libvantrel.so" ||
		die "$target: the module differs between $(dirname "${trees[0]}") and $(dirname "${trees[1]}"): not reproducible"

	step "$target: checking the module (exports, hardening, imports, glibc $glibc_floor, GLib $glib_floor, paths)"
	for i in 0 1; do
		scripts/release/check-module.sh --triplet "$(triplet_of "$target")" \
			--glibc "$glibc_floor" --glib "$glib_floor" \
			--forbid "$top" --forbid "$work" --forbid "${trees[$i]}" "${machine_paths[@]}" \
			"$work/build-$i-$target/stage/lib/libvantrel.so" >"$work/checked-$i-$target" ||
			die "$target: the module fails the release's checks"
	done
done

step "tools for the smoke runs: ${targets[*]} hosts and the simulator"
[[ " ${targets[*]} " == *" x86_64 "* ]] || build_tools x86_64
for target in "${targets[@]}"; do
	build_tools "$target"
done

for target in "${targets[@]}"; do
	under=""
	[ "$target" = x86_64 ] || under=" under $(emulator_of "$target")"
	step "$target: the module in vantrel-host$under against vantrel-camsim"
	smoke "$target" "$work/build-0-$target/stage/lib/libvantrel.so" "$version" ||
		die "$target: the module does not answer the six functions"
done

# Archives and packages, once per tree; the two sets must be the same bytes.
for target in "${targets[@]}"; do
	step "$target: archive$(packaged "$target" && echo " and Debian package")"
	name=vantrel-$version-$target
	for i in 0 1; do
		depends=$(shlibdeps "$work/build-$i-$target/stage/lib/libvantrel.so")
		[ -n "$depends" ] || die "$target: dpkg-shlibdeps gave no dependencies"
		set_dir=$work/set-$i
		mkdir -p "$set_dir/stage-$target" "$set_dir/files"
		lay_out "${trees[$i]}" "$target" "$work/build-$i-$target" "$set_dir/stage-$target/$name"
		write_texts "${trees[$i]}" "$target" "$work/build-$i-$target" "$set_dir/stage-$target/$name" \
			"$work/checked-$i-$target" "$depends"
		verify_manifest "$target" "$set_dir/stage-$target/$name"
		archive "$set_dir/stage-$target" "$name" "$set_dir/files/$name.tar.gz"
		if packaged "$target"; then
			package "${trees[$i]}" "$target" "$set_dir/stage-$target/$name" "$set_dir/deb-$target" \
				"$version" "$depends"
			cp "$set_dir/deb-$target/vantrel_${version}_$(deb_arch_of "$target").deb" "$set_dir/files/"
			got=$(dpkg-deb -f "$set_dir/files/vantrel_${version}_$(deb_arch_of "$target").deb" Depends)
			[ "$got" = "$depends" ] || die "$target: the package's Depends '$got' is not the manifest's '$depends'"
		fi
	done
done

step "the same bytes from $(dirname "${trees[0]}") and $(dirname "${trees[1]}")?"
(cd "$work/set-0/files" && LC_ALL=C sha256sum -- *) >"$work/set-0/SHA256SUMS"
(cd "$work/set-1/files" && LC_ALL=C sha256sum -- *) >"$work/set-1/SHA256SUMS"
if ! cmp -s "$work/set-0/SHA256SUMS" "$work/set-1/SHA256SUMS"; then
	diff "$work/set-0/SHA256SUMS" "$work/set-1/SHA256SUMS" >&2 || true
	die "the two builds differ: the release is not reproducible"
fi
sed 's/^/    /' "$work/set-0/SHA256SUMS"
echo "    identical: $(wc -l <"$work/set-0/SHA256SUMS") files"

mkdir -p "$out"
for file in "$work"/set-0/files/*; do
	cp "$file" "$out/"
done
cp "$work/set-0/SHA256SUMS" "$out/SHA256SUMS"
for target in "${targets[@]}"; do
	echo "--- $target:"
	sed -n '/^needs:/,/^files:/p' "$work/set-0/stage-$target/vantrel-$version-$target/MANIFEST" | sed '$d'
done
echo "release.sh: vantrel $version (${targets[*]}) in $out"
