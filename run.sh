#!/usr/bin/env bash
# Installs what is missing, builds, and converts the RAF files or folders given
# (with none, a generated sample RAF).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kv_ensure_packages "${kv_build_packages[@]}"
kv_configure_build build -DKV_BENCH=OFF
if [ $# -eq 0 ]; then
  # No input: convert a generated sample. The noise-reduction and sharpening
  # stages are not built yet, so the sample is a high-ISO Bayer file
  # converted with those options off and 16-bit lossless output, which
  # skips the working space. Its own
  # preferences file keeps the user's settings untouched.
  sample=build/sample
  mkdir -p "$sample"
  rm -f "$sample"/DSCF0100*.dng
  [ -f "$sample/DSCF0100.RAF" ] ||
    build/tools/rafwriter/kv_rafwriter "$sample/DSCF0100.RAF" --preset bayer-sample --iso 12800
  exec build/app/kelvane --prefs "$sample/preferences" \
    --set rawOptions_luminanceNoiseReductionLevel=1 --set rawOptions_colorNoiseReductionLevel=1 \
    --set rawOptions_sharpeningLevel=1 --set dngOptions_compressionOption=90 \
    "$sample/DSCF0100.RAF"
fi
exec build/app/kelvane "$@"
