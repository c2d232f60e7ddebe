#!/usr/bin/env bash
# check-module.sh - checks a built libvantrel.so for a release and prints what it exports, imports and needs
#
#   scripts/release/check-module.sh --triplet TRIPLET --glibc FLOOR --glib FLOOR
#                            [--forbid PATH]... MODULE
#
# Fails (status 1, each reason on standard error) when the module
#   - defines a dynamic symbol other than the four entry points (named),
#   - fails a hardening check of tests/elf/check_elf.sh (as the ELF tests run them),
#   - imports a symbol that none of its NEEDED libraries defines and that is not
#     one of the platform's symbols, which the loading host gives (named),
#   - needs a glibc symbol version newer than the glibc floor (named, from the
#     ELF's version needs), or a GLib symbol newer than the GLib floor (named,
#     from Debian's symbols file of the library that defines it),
#   - contains one of the --forbid paths (a build machine's folders) or
#     another home or temporary folder.
# Prints the manifest's sections on standard output:
#   exports:  one entry point a line
#   imports:  SYMBOL LIBRARY SINCE  (LIBRARY "host" for the platform's symbols;
#             SINCE the oldest version of LIBRARY's package with it, "-" if none)
#   needs:    glibc VERSION / glib VERSION, the newest over the imports, and the
#             symbols that set it
# The libraries are those of the target's Debian multiarch folders
# (/usr/lib/TRIPLET), as the module was linked against them.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
check_elf=$here/../../tests/elf/check_elf.sh

triplet="" floor_glibc="" floor_glib=""
forbid=()
while [ $# -gt 0 ]; do
	case "$1" in
	--triplet) triplet=$2; shift 2 ;;
	--glibc) floor_glibc=$2; shift 2 ;;
	--glib) floor_glib=$2; shift 2 ;;
	--forbid) forbid+=("$2"); shift 2 ;;
	-*) echo "check-module.sh: unknown option '$1'" >&2; exit 2 ;;
	*) break ;;
	esac
done
if [ $# -ne 1 ] || [ -z "$triplet" ] || [ -z "$floor_glibc" ] || [ -z "$floor_glib" ]; then
	echo "usage: $0 --triplet TRIPLET --glibc FLOOR --glib FLOOR [--forbid PATH]... MODULE" >&2
	exit 2
fi
module=$1
[ -f "$module" ] || { echo "check-module.sh: no module $module" >&2; exit 2; }

failures=0
fail() {
	echo "check-module: $module: $*" >&2
	failures=$((failures + 1))
}

newer() { # is version $1 newer than $2?
	dpkg --compare-versions "$1" gt "$2"
}

# name type bind ndx version index for every dynamic symbol (version and its
# index "-" when it has none).
symbols=$(readelf --dyn-syms -W "$module" | awk '$1 ~ /^[0-9]+:$/ && NF >= 8 {
	name = $8; version = "-"; index_ = "-"
	if (index(name, "@")) { version = name; sub(/^[^@]*@+/, "", version); sub(/@.*/, "", name) }
	if ($9 ~ /^\([0-9]+\)$/) index_ = substr($9, 2, length($9) - 2)
	print name, $4, $5, $7, version, index_ }')

# 1. Exports: exactly the entry points.
entry_points=$(bash "$check_elf" --list entry-points | sort)
exports=$(awk '$3 != "LOCAL" && $4 != "UND" { print $1 }' <<<"$symbols" | sort)
while read -r name; do
	[ -z "$name" ] || fail "exports $name, which is not one of the four entry points"
done < <(comm -13 <(echo "$entry_points") <(echo "$exports"))
while read -r name; do
	[ -z "$name" ] || fail "does not export the entry point $name"
done < <(comm -23 <(echo "$entry_points") <(echo "$exports"))

# 2. Hardening, as the ELF tests check it (a release build is optimized: fortified).
if ! out=$(bash "$check_elf" --fortify yes "$module" \
	pic relro nodelete stack-protector fortify runtime platform 2>&1); then
	while read -r line; do
		case "$line" in FAIL*) fail "${line#FAIL }" ;; esac
	done <<<"$out"
fi

# 3. Where each import comes from.
find_library() {
	local dir
	for dir in /lib/"$triplet" /usr/lib/"$triplet" /lib /usr/lib; do
		[ -e "$dir/$1" ] && { echo "$dir/$1"; return 0; }
	done
	return 1
}

# The Debian package of a library and its symbols file.
symbols_file() {
	local path=$1 owner real
	real=$(readlink -f "$path")
	for candidate in "$path" "$real" "/usr${path#/usr}" "${path#/usr}" "/usr${real#/usr}" "${real#/usr}"; do
		owner=$(dpkg -S "$candidate" 2>/dev/null | head -n1 | sed 's/: .*//') && [ -n "$owner" ] && break
	done
	[ -n "${owner:-}" ] || return 1
	owner=${owner%%,*}
	dpkg-query --control-path "$owner" symbols 2>/dev/null | head -n1
}

needed=$(readelf -d -W "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
# version name, library, version index: the version needs
version_files=$(readelf -V -W "$module" | awk '
	/File:/ { for (i = 1; i <= NF; i++) if ($i == "File:") file = $(i + 1) }
	/Name:/ && file != "" {
		for (i = 1; i <= NF; i++) { if ($i == "Name:") name = $(i + 1); if ($i == "Version:") v = $(i + 1) }
		print name, file, v }')
platform=$(bash "$check_elf" --list platform)

# defined_in: symbol -> library; symfile_of: library -> symbols file;
# named: the glibc versions a failure already named.
declare -A defined_in=() symfile_of=() named=()
for soname in $needed; do
	path=$(find_library "$soname") || { fail "needs $soname, which is not in /usr/lib/$triplet"; continue; }
	while read -r name; do
		[ -n "$name" ] && [ -z "${defined_in[$name]:-}" ] && defined_in[$name]=$soname
	done < <(readelf --dyn-syms -W "$path" | awk '$1 ~ /^[0-9]+:$/ && NF >= 8 && $7 != "UND" &&
		$5 != "LOCAL" { sub(/@.*/, "", $8); print $8 }')
	symfile_of[$soname]=$(symbols_file "$path" || true)
done

# The oldest package version with SYMBOL@VERSION in SONAME's section of a symbols file.
since() {
	local soname=$1 symbol=$2 version=$3 file=${symfile_of[$1]:-}
	[ -n "$file" ] && [ -f "$file" ] || { echo -; return; }
	awk -v lib="$soname" -v sym="$symbol@$version" -v base="$symbol@Base" '
		/^[^ |*#]/ { here = ($1 == lib); next }
		here && ($1 == sym || $1 == base) { print $2; exit }' "$file" | grep . || echo -
}

imports=""
glibc_need="" glibc_by="" glib_need="" glib_by=""
while read -r name _type bind ndx version vindex; do
	[ "$ndx" = UND ] && [ -n "$name" ] || continue
	library=""
	if [ "$version" != - ]; then
		library=$(awk -v v="$version" -v i="$vindex" '$1 == v && $3 == i { print $2; exit }' \
			<<<"$version_files")
	fi
	[ -n "$library" ] || library=${defined_in[$name]:-}
	if [ -z "$library" ]; then
		if grep -qx "$name" <<<"$platform"; then
			library=host
		elif [ "$bind" = WEAK ]; then
			library=weak
		else
			fail "imports $name, which none of its libraries ($(tr '\n' ' ' <<<"$needed"| sed 's/ $//')) defines and the platform does not give"
			continue
		fi
	fi
	first=-
	[ "$library" = host ] || [ "$library" = weak ] || first=$(since "$library" "$name" "$version")
	shown=$name
	[ "$version" = - ] || shown=$name@$version
	imports+="$shown $library $first"$'\n'

	# The glibc a symbol needs is its version need; GLib's symbols are not
	# versioned, so their Debian symbols file tells.
	case "$version" in
	GLIBC_[0-9]*)
		v=${version#GLIBC_}
		if newer "$v" "$floor_glibc"; then
			fail "imports $name@$version, newer than the oldest supported glibc $floor_glibc"
			named[$version]=1
		fi
		if [ -z "$glibc_need" ] || newer "$v" "$glibc_need"; then
			glibc_need=$v glibc_by=$shown
		elif [ "$v" = "$glibc_need" ]; then
			glibc_by+=" $shown"
		fi ;;
	esac
	case "$library" in
	libglib-2.0.so.* | libgobject-2.0.so.* | libgio-2.0.so.* | libgmodule-2.0.so.*)
		if [ "$first" = - ]; then
			fail "imports $name from $library, which Debian's symbols file for it does not list"
			continue
		fi
		if newer "$first" "$floor_glib"; then
			fail "imports $name (GLib $first), newer than the oldest supported GLib $floor_glib"
		fi
		if [ -z "$glib_need" ] || newer "$first" "$glib_need"; then
			glib_need=$first glib_by=$name
		elif [ "$first" = "$glib_need" ]; then
			glib_by+=" $name"
		fi ;;
	esac
done <<<"$symbols"

# The version needs of the C library name the same versions (a symbol version
# can also be needed without a symbol of it).
while read -r version file _; do
	case "$version" in
	GLIBC_[0-9]*)
		v=${version#GLIBC_}
		if newer "$v" "$floor_glibc" && [ -z "${named[$version]:-}" ]; then
			fail "needs $version of $file, newer than the oldest supported glibc $floor_glibc"
			named[$version]=1
		fi
		if [ -z "$glibc_need" ] || newer "$v" "$glibc_need"; then
			glibc_need=$v glibc_by=$version
		fi ;;
	esac
done <<<"$version_files"

# 4. No path of the machine it was built on.
bytes_have() {
	LC_ALL=C grep -qaF -- "$1" "$module"
}
for path in "${forbid[@]}"; do
	[ -n "$path" ] && bytes_have "$path" && fail "names the build machine's path $path"
done
while read -r text; do
	[ -z "$text" ] || fail "names the path '$text'"
done < <(LC_ALL=C strings -a -n 6 "$module" | grep -E '(^|[^A-Za-z0-9_.])/(home|root|tmp|var/tmp|build|work)/' | sort -u)

[ "$failures" -eq 0 ] || exit 1

echo "exports:"
sed 's/^/  /' <<<"$exports"
echo "imports:"
sort <<<"$imports" | grep . | awk '{ printf "  %-40s %-22s %s\n", $1, $2, $3 }'
sorted() {
	tr ' ' '\n' <<<"$1" | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//'
}
echo "needs:"
echo "  glibc ${glibc_need:--} ($(sorted "$glibc_by"))"
echo "  glib ${glib_need:--} ($(sorted "$glib_by"))"
