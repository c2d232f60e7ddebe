#!/usr/bin/env bash
# check_dependencies.sh - each part of the source tree includes only the parts it may depend on
#
#   check_dependencies.sh SOURCE_DIR
#
# The table below is the one in doc/architecture.md: a part (a directory, its
# files only, not those of its subdirectories) and the parts whose headers
# its files may include with #include "...". A header is found by its name,
# which is unique in the tree; a quoted include that names no header of the
# tree fails too. Prints every include that breaks the table; exits 1 then.
set -euo pipefail

top=${1:?usage: check_dependencies.sh SOURCE_DIR}
cd "$top"

# part: the parts it may include (itself always)
rules=(
	"include:"
	"src/base:"
	"src/model: include"
	"src: include src/model src/base"
	"host/platform: include src/base host/description"
	"host/bus: src/base"
	"host/services: src/base host/description"
	"host/description:"
	"host/json:"
	"host/lua: include src/base host/platform host/description"
	"host/scene: src/base host/description host/json"
	"host/camsim: src/base host/platform host/services host/description host/json host/scene"
)

declare -A home
while IFS= read -r header; do
	home[$(basename "$header")]=$(dirname "$header")
done < <(find include src host tests bench -name '*.h' | sort)

failures=0
for rule in "${rules[@]}"; do
	part=${rule%%:*}
	allowed=" $part ${rule#*:} "
	while IFS= read -r file; do
		while IFS= read -r line; do
			number=${line%%:*}
			name=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"${line#*:}")
			[ -n "$name" ] || continue
			dir=${home[$(basename "$name")]:-}
			if [ -z "$dir" ]; then
				echo "$file:$number: includes \"$name\", which is no header of the tree"
				failures=$((failures + 1))
			elif [[ "$allowed" != *" $dir "* ]]; then
				echo "$file:$number: includes $dir/$(basename "$name"); $part may include only:" $allowed
				failures=$((failures + 1))
			fi
		done < <(grep -n '#[[:space:]]*include[[:space:]]*"' "$file" || true)
	done < <(find "$part" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort)
done

if [ "$failures" -gt 0 ]; then
	echo "check_dependencies.sh: $failures include(s) outside the parts' dependencies (doc/architecture.md)"
	exit 1
fi
echo "check_dependencies.sh: every part includes only what it may depend on"
