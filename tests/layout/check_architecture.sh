#!/usr/bin/env bash
# check_architecture.sh - doc/architecture.md names every directory of the tree and every target
#
#   check_architecture.sh SOURCE_DIR TARGETS_FILE
#
# A directory is named as `dir/` (in backquotes, with its slash), a target as
# `name`. The directories are those below SOURCE_DIR but build trees, node
# modules, caches and the fuzz corpus' own folders (one per target, named by
# `tests/fuzz/corpus/`); TARGETS_FILE holds the targets of a configured build,
# one a line (the build writes it as targets.txt). Prints each one the map
# leaves out; exits 1 then.
set -euo pipefail

top=${1:?usage: check_architecture.sh SOURCE_DIR TARGETS_FILE}
targets=${2:?usage: check_architecture.sh SOURCE_DIR TARGETS_FILE}
doc=$top/doc/architecture.md
[ -f "$doc" ] || { echo "check_architecture.sh: no $doc"; exit 1; }
[ -s "$targets" ] || { echo "check_architecture.sh: no targets in $targets"; exit 1; }

missing=0
while IFS= read -r dir; do
	dir=${dir#./}
	if ! grep -qF "\`$dir/\`" "$doc"; then
		echo "doc/architecture.md: directory $dir/ is not named (as \`$dir/\`)"
		missing=$((missing + 1))
	fi
done < <(cd "$top" && find . -mindepth 1 \
	\( -name .git -o -name 'build*' -o -name node_modules -o -name .cache -o -name Testing \
	-o -name out -o -path ./tests/fuzz/corpus/\* \) -prune -o -type d -print | sort)

while IFS= read -r target; do
	[ -n "$target" ] || continue
	if ! grep -qF "\`$target\`" "$doc"; then
		echo "doc/architecture.md: target $target is not named (as \`$target\`)"
		missing=$((missing + 1))
	fi
done <"$targets"

if [ "$missing" -gt 0 ]; then
	echo "check_architecture.sh: $missing directories or targets missing from doc/architecture.md"
	exit 1
fi
echo "check_architecture.sh: doc/architecture.md names every directory and every target"
