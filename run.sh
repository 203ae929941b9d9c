#!/usr/bin/env bash
# Installs what is missing, builds, and converts the RAF files or folders given
# (with none, a generated sample RAF).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kv_ensure_packages "${kv_build_packages[@]}"
kv_configure_build build -DKV_BENCH=OFF
if [ $# -eq 0 ]; then
  # No input: convert a generated sample (a compressed X-T3 file).
  mkdir -p build/sample
  build/tools/rafwriter/kv_rafwriter build/sample/DSCF0001.RAF --preset xtrans-sample
  set -- build/sample/DSCF0001.RAF
fi
exec build/app/kelvane "$@"
