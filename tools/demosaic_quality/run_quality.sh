#!/bin/sh
# Builds and runs the demosaic quality comparison; prints a Markdown table.
# Needs dcraw_emu (libraw-bin). Extra arguments go to the tool, e.g.
#   tools/demosaic_quality/run_quality.sh --size 3000x2000
set -e
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${KV_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target kv_demosaic_quality >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/demosaic_quality/kv_demosaic_quality" --work "$work" "$@"
