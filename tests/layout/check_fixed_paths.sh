#!/usr/bin/env bash
# check_fixed_paths.sh - no test, benchmark or script names a fixed path under /tmp or $HOME
#
#   check_fixed_paths.sh SOURCE_DIR
#
# A test that writes to /tmp/some-folder or ~/some-file depends on what an
# earlier run left there and leaves something for the next one; each writes
# inside a folder it made itself (mktemp -d, its CTest folder). This check
# reads every text file under tests/, bench/ and scripts/ and prints, as
# FILE:LINE, each line that names a path below /tmp or the home folder,
# unless the line is a template for mktemp (it holds XXXXXX) or a comment.
# Exits 1 when it found one.
set -euo pipefail

top=${1:?usage: check_fixed_paths.sh SOURCE_DIR}
cd "$top"

# A path below /tmp: /tmp/ and a name. The home folder: $HOME/, ${HOME}/, or
# the calls that look it up (C, Lua, Node); in a shell script also a leading
# ~/ (elsewhere a ~ in a string is no path: only the shell expands it).
below_tmp='/tmp\}?/[A-Za-z0-9_.{$-]'
below_home='(\$HOME|\$\{HOME\})/|getenv\(["'\'']HOME["'\'']\)|g_get_home_di[r]|os\.homedir\(|process\.env\.HOME|process\.env\[["'\'']HOME'
tilde_home='(^|[^A-Za-z0-9_.~/-])[~]/'
# Comment lines of the languages in these folders: #, //, --, /* and *.
comment='^[[:space:]]*(#|//|--|/\*|\*)'

found=0
while IFS= read -r -d '' file; do
	grep -Iq . "$file" 2>/dev/null || continue # binary or empty
	patterns=(-e "$below_tmp" -e "$below_home")
	if [[ $file == *.sh ]] || head -n1 "$file" | grep -q '^#!.*sh\b'; then
		patterns+=(-e "$tilde_home")
	fi
	while IFS=: read -r line text; do
		[[ $text =~ $comment ]] && continue
		[[ $text == *XXXXXX* ]] && continue
		echo "$file:$line: names a fixed path under /tmp or the home folder: ${text#"${text%%[![:space:]]*}"}"
		found=1
	done < <(grep -nE "${patterns[@]}" "$file" || true)
done < <(find tests bench scripts \( -name node_modules -o -name '*.png' -o -name package-lock.json \) -prune \
	-o -type f -print0 | sort -z)

if [ $found -ne 0 ]; then
	echo "check_fixed_paths: a test writes only inside a folder it made (mktemp -d, its CTest folder)" >&2
	exit 1
fi
