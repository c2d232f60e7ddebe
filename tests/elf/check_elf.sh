#!/usr/bin/env bash
# check_elf.sh - checks the exports and hardening of libvantrel.so from its ELF headers
#
#   check_elf.sh [--readelf PROGRAM] [--fortify yes|no] MODULE CHECK...
#   check_elf.sh --list entry-points|platform   (the names the checks expect, one a line)
#
# Checks:
#   exports          only the four entry points are defined, all as global functions
#   platform         every platform symbol is referenced and left undefined
#   pic              a shared object (ET_DYN) without text relocations
#   relro            full RELRO: a GNU_RELRO segment and immediate binding
#   nodelete         DF_1_NODELETE, so dlclose never unmaps GLib from under the host
#   stack-protector  __stack_chk_fail is referenced
#   fortify          a fortified *_chk function is referenced and no plain printf or
#                    syslog family function; skipped (77) with --fortify no
#   runtime          no C++ runtime among the NEEDED libraries
# Exit status: 0 when all pass, 1 on a failure, 77 when every check was skipped.
set -euo pipefail

readelf=readelf
fortify=yes
list=""
while [ $# -gt 0 ]; do
	case "$1" in
	--readelf) readelf=$2; shift 2 ;;
	--fortify) fortify=$2; shift 2 ;;
	--list) list=$2; shift 2 ;;
	*) break ;;
	esac
done
if [ -z "$list" ] && [ $# -lt 2 ]; then
	echo "usage: check_elf.sh [--readelf PROGRAM] [--fortify yes|no] MODULE CHECK..." >&2
	exit 2
fi
entry_points="orbVantrel_register_types orbVantrel_register_functions
orbVantrel_registration_complete orbVantrel_unload"
platform_symbols="lua_env_register_enum lua_env_register_enum_member
lua_env_register_function lua_env_register_function_parameter
lua_env_register_function_return lua_env_get_handle_int lua_env_get_handle_double
lua_env_get_handle_data lua_env_allocate_double lua_env_create_array
lua_env_allocate_array get_max_resolution get_minimum_resolution_aspect
cli_resetOptions cli_getCustomParam sc_get_group fx_xtod_tab"

case "$list" in
"") ;;
entry-points) tr ' ' '\n' <<<"$entry_points" | tr -s '\n'; exit 0 ;;
platform) tr ' ' '\n' <<<"$platform_symbols" | tr -s '\n'; exit 0 ;;
*)
	echo "check_elf.sh: unknown list '$list' (entry-points or platform)" >&2
	exit 2 ;;
esac
module=$1
shift

header=$("$readelf" -h -W "$module")
dynamic=$("$readelf" -d -W "$module")
segments=$("$readelf" -l -W "$module")
# name type bind ndx for every symbol of .dynsym, version suffixes stripped.
symbols=$("$readelf" --dyn-syms -W "$module" |
	awk '$1 ~ /^[0-9]+:$/ && NF >= 8 { sub(/@.*/, "", $8); print $8, $4, $5, $7 }')

failures=0
skipped=0
passed=0

fail() {
	echo "FAIL $check: $*"
	failures=$((failures + 1))
}

# Prints the type, binding and section index of a dynamic symbol, or nothing.
symbol() {
	awk -v name="$1" '$1 == name { print $2, $3, $4; exit }' <<<"$symbols"
}

undefined() {
	[ "$(symbol "$1" | awk '{ print $3 }')" = "UND" ]
}

flags_1() {
	grep -E '\(FLAGS_1\)' <<<"$dynamic" || true
}

for check in "$@"; do
	before=$failures
	case "$check" in
	exports)
		# Local entries (the section symbols some ARM linkers add) are not exported.
		defined=$(awk '$3 != "LOCAL" && $4 != "UND" { print $1 }' <<<"$symbols" | sort)
		expected=$(tr ' ' '\n' <<<"$entry_points" | tr -s '\n' | sort)
		[ "$defined" = "$expected" ] ||
			fail "defined dynamic symbols are: $(tr '\n' ' ' <<<"$defined")"
		for name in $entry_points; do
			read -r type bind ndx <<<"$(symbol "$name")" || true
			if [ "${type:-}" != FUNC ] || [ "${bind:-}" != GLOBAL ] || [ "${ndx:-UND}" = UND ]; then
				fail "$name is not a defined global function (${type:-missing} ${bind:-} ${ndx:-})"
			fi
		done ;;
	platform)
		for name in $platform_symbols; do
			undefined "$name" || fail "$name is $(symbol "$name" | awk '{ print $3 }' | grep . || echo missing), not undefined"
		done
		# Nothing of the platform's families may be defined here either.
		while read -r name; do
			[ -z "$name" ] || fail "$name is defined in the module"
		done < <(awk '$1 ~ /^(lua_env_|cli_|sc_|fx_)/ && $3 != "LOCAL" && $4 != "UND" { print $1 }' <<<"$symbols") ;;
	pic)
		grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || fail "not ET_DYN: $(grep 'Type:' <<<"$header")"
		if grep -Eq '\(TEXTREL\)' <<<"$dynamic" || grep -Eq '\(FLAGS\).*TEXTREL' <<<"$dynamic"; then
			fail "text relocations present"
		fi ;;
	relro)
		grep -Eq '^[[:space:]]*GNU_RELRO[[:space:]]' <<<"$segments" || fail "no GNU_RELRO segment"
		if ! grep -Eq '\(FLAGS\).*BIND_NOW' <<<"$dynamic" && ! grep -Eq '\(BIND_NOW\)' <<<"$dynamic" &&
			! flags_1 | grep -Eq '[[:space:]]NOW([[:space:]]|$)'; then
			fail "no immediate binding (BIND_NOW / FLAGS_1 NOW)"
		fi ;;
	nodelete)
		flags_1 | grep -Eq '[[:space:]]NODELETE([[:space:]]|$)' || fail "FLAGS_1 lacks NODELETE: $(flags_1)" ;;
	stack-protector)
		undefined __stack_chk_fail || fail "__stack_chk_fail is not referenced" ;;
	fortify)
		if [ "$fortify" != yes ]; then
			echo "SKIP fortify: this build does not define _FORTIFY_SOURCE with optimization"
			skipped=$((skipped + 1))
			continue
		fi
		checked=$(awk '$4 == "UND" && $1 ~ /^__.*_chk$/ && $1 != "__stack_chk_fail" { print $1 }' <<<"$symbols")
		[ -n "$checked" ] || fail "no fortified function (__*_chk) is referenced"
		# With fortification on, these always become their __*_chk forms.
		for name in printf fprintf dprintf sprintf snprintf vprintf vfprintf vdprintf \
			vsprintf vsnprintf syslog vsyslog; do
			! undefined "$name" || fail "plain $name is referenced"
		done ;;
	runtime)
		needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p' <<<"$dynamic")
		for library in $needed; do
			case "$library" in
			libstdc++* | libc++*) fail "needs $library" ;;
			esac
		done ;;
	*)
		echo "check_elf.sh: unknown check '$check'" >&2
		exit 2 ;;
	esac
	[ "$failures" -eq "$before" ] && passed=$((passed + 1)) && echo "ok   $check"
done

if [ "$failures" -gt 0 ]; then
	echo "$module: $failures failed check(s)"
	exit 1
fi
if [ "$passed" -eq 0 ] && [ "$skipped" -gt 0 ]; then
	exit 77
fi
exit 0
