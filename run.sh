#!/usr/bin/env bash
# Installs what is missing, builds, and converts the RAF files or folders given
# (with none, a generated sample RAF).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kv_ensure_packages "${kv_build_packages[@]}"
kv_configure_build build -DKV_BENCH=OFF
exec build/app/kelvane "$@"
