#!/usr/bin/env bash
# check-release.sh - the release's module check against modules it must pass and modules it must refuse
#
#   check-release.sh --triplet TRIPLET --glibc FLOOR --glib FLOOR --strip STRIP --source DIR CASE=MODULE...
#
# CASE is one of ok, extra-export, newer-glib, newer-glibc, build-path; each
# module is stripped as the release strips it, then given to
# scripts/release/check-module.sh with the project's floors and DIR as a
# build machine's path. Prints each case; exits 1 when one goes otherwise.
set -euo pipefail

triplet="" glibc="" glib="" strip="" source=""
while [ $# -gt 0 ]; do
	case "$1" in
	--triplet) triplet=$2; shift 2 ;;
	--glibc) glibc=$2; shift 2 ;;
	--glib) glib=$2; shift 2 ;;
	--strip) strip=$2; shift 2 ;;
	--source) source=$2; shift 2 ;;
	*) break ;;
	esac
done
check=$source/scripts/release/check-module.sh

# The symbols the refused modules import must stay newer than the floors.
dpkg --compare-versions 2.68 gt "$glib" ||
	{ echo "FAIL: g_strv_builder_new (GLib 2.68) is not newer than the GLib floor $glib"; exit 1; }
dpkg --compare-versions 2.34 gt "$glibc" ||
	{ echo "FAIL: close_range (glibc 2.34) is not newer than the glibc floor $glibc"; exit 1; }

# case: the status and a line the check must print (on standard error for a refusal)
declare -A expect=(
	[ok]="0 exports:"
	[extra-export]="1 exports orbVantrel_trace_level, which is not one of the four entry points"
	[newer-glib]="1 imports g_strv_builder_new (GLib 2.6"
	[newer-glibc]="1 imports close_range@GLIBC_2.34, newer than the oldest supported glibc $glibc"
	[build-path]="1 names the build machine's path $source"
)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-release-check-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failures=0
for pair in "$@"; do
	case_=${pair%%=*}
	module=${pair#*=}
	[ -n "${expect[$case_]:-}" ] || { echo "check-release.sh: unknown case '$case_'" >&2; exit 2; }
	read -r want_status want_line <<<"${expect[$case_]}"
	"$strip" -o "$scratch/$case_.so" "$module"
	status=0
	"$check" --triplet "$triplet" --glibc "$glibc" --glib "$glib" --forbid "$source" \
		"$scratch/$case_.so" >"$scratch/$case_.out" 2>"$scratch/$case_.err" || status=$?
	if [ "$want_status" = 0 ]; then
		seen=$scratch/$case_.out
	else
		seen=$scratch/$case_.err
	fi
	if [ "$status" != "$want_status" ] || ! grep -qF -- "$want_line" "$seen"; then
		echo "FAIL $case_: status $status (expected $want_status), expected the line '$want_line' in:"
		sed 's/^/  /' "$scratch/$case_.out" "$scratch/$case_.err"
		failures=$((failures + 1))
		continue
	fi
	if [ "$case_" = ok ]; then
		# Exactly the four entry points, and GLib's imports with the library they come from.
		exports=$(sed -n '/^exports:/,/^[a-z]/{/^  /p}' "$seen" | tr -d ' ' | sort | tr '\n' ' ')
		want="orbVantrel_register_functions orbVantrel_register_types orbVantrel_registration_complete orbVantrel_unload "
		[ "$exports" = "$want" ] || { echo "FAIL ok: exports $exports"; failures=$((failures + 1)); continue; }
		grep -Eq '^  g_dbus_proxy_call_sync +libgio-2\.0\.so\.0 +2\.' "$seen" ||
			{ echo "FAIL ok: no g_dbus_proxy_call_sync from libgio-2.0.so.0 among the imports"; failures=$((failures + 1)); continue; }
		grep -Eq '^  glib [0-9.]+ ' "$seen" && grep -Eq '^  glibc [0-9.]+ ' "$seen" ||
			{ echo "FAIL ok: no glibc or GLib need"; failures=$((failures + 1)); continue; }
	fi
	echo "ok   $case_: $(head -n1 "$seen" | sed "s|$scratch/||")"
done

[ "$failures" -eq 0 ] || exit 1
echo "all $# cases as expected"
