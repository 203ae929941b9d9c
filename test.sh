#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   ./test.sh          normal build and tests, then the fuzz targets for a short time,
#                      then the formatting check (scripts/check_format.sh)
#   ./test.sh asan     tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   ./test.sh tsan     tests under ThreadSanitizer
#   ./test.sh fuzz     only the fuzz targets
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kv_ensure_packages "${kv_build_packages[@]}" "${kv_test_packages[@]}"
mode=${1:-all}
jobs=$(nproc)

run_tests() { # dir [cmake args...]
  local dir=$1; shift
  kv_configure_build "$dir" "$@"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 1200
}

run_fuzz() {
  local dir=build-fuzz
  if [ ! -f "$dir/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DKV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  if ! grep -q kv_fuzzers "$dir/build.ninja"; then
    echo "No fuzz targets."; return 0
  fi
  cmake --build "$dir" -j"$jobs" --target kv_fuzzers
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" -R '^fuzz_'
}

case "$mode" in
  all)  run_tests build; run_fuzz; scripts/check_format.sh ;;
  unit) run_tests build; scripts/check_format.sh ;;
  asan) run_tests build-asan -DKV_SANITIZE=ON -DKV_BENCH=OFF ;;
  tsan) run_tests build-tsan -DKV_TSAN=ON -DKV_BENCH=OFF ;;
  fuzz) run_fuzz ;;
  *) echo "usage: $0 [all|unit|asan|tsan|fuzz]" >&2; exit 2 ;;
esac
