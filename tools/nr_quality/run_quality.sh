#!/bin/sh
# Builds and runs the noise-reduction quality check (not part of the test
# suite: it converts dozens of scenes). Arguments go to kv_nr_quality.
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${KV_BUILD_DIR:-$here/build}
[ -f "$build/build.ninja" ] || cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
ninja -C "$build" kv_nr_quality
exec "$build/tools/nr_quality/kv_nr_quality" "$@"
