#!/usr/bin/env bash
# Installs what is missing, builds the programs in build/ (its own folder;
# ./test.sh builds in others), and converts the RAF files or folders given
# (with none, a generated sample RAF). With --desktop, opens the window instead
# (any files after it are converted there).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kv_ensure_packages "${kv_build_packages[@]}"
# A warning does not stop this build: the machine's compiler may be newer
# than the one ./test.sh keeps the code warning-free with.
kv_build_programs build -DKV_WERROR=OFF
if [ "${1:-}" = "--desktop" ]; then
  shift
  exec build/app/kelvane-desktop "$@"
fi
if [ $# -eq 0 ]; then
  # No input: convert a generated 24-megapixel compressed X-Trans RAF with the
  # default options (every noise-reduction and sharpening stage runs). A
  # preferences file of its own, emptied each time, keeps the defaults and
  # leaves the user's settings untouched.
  sample=build/sample
  mkdir -p "$sample"
  rm -f "$sample"/DSCF0200*.dng "$sample/default-preferences"
  [ -f "$sample/DSCF0200.RAF" ] ||
    build/tools/rafwriter/kv_rafwriter "$sample/DSCF0200.RAF" --preset xtrans-24mp
  exec build/app/kelvane --prefs "$sample/default-preferences" "$sample/DSCF0200.RAF"
fi
exec build/app/kelvane "$@"
