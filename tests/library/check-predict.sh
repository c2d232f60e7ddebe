#!/usr/bin/env bash
# check-predict.sh - ptz.predict on the camera simulator, its predictions held to where the head really went
#
#   check-predict.sh HOST CAMSIM
#
# Runs tests/library/sim_predict.lua, then sim_slack.lua, through scripts/demo.sh on predict.conf, with the
# simulator writing its ground truth, which the script reads back at the end.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 HOST CAMSIM" >&2; exit 2; }
host=$1 camsim=$2
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-predict-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The simulator's ground truth is the one demo.sh keeps in --out.
"$top/scripts/demo.sh" --no-build --host "$host" --camsim "$camsim" --out "$work/out" \
	--camera "$here/predict.conf" --script "$here/sim_predict.lua" -- \
	"$here/predict-profile.conf" "$work/out/truth.jsonl"

# A head whose slack lies on a side the library has not seen: predict's bounds.
"$top/scripts/demo.sh" --no-build --host "$host" --camsim "$camsim" --out "$work/slack" \
	--camera "$here/predict.conf" --script "$here/sim_slack.lua" -- \
	"$here/predict-profile.conf" "$work/slack/truth.jsonl"
