#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  cat <<'TEXT'
usage: ./test.sh [all|unit|asan|tsan|fuzz]
  all (the default)  the tests in build-tests/, then the programs built and run
                     as ./run.sh builds them, without the test packages
                     (build-programs/), then each fuzz target for a short time
                     (build-fuzz/), then the format check (scripts/check_format.sh)
  unit               the same without the fuzz targets
  asan               the tests under AddressSanitizer and UndefinedBehaviorSanitizer
                     (build-asan/)
  tsan               the tests under ThreadSanitizer (build-tsan/)
  fuzz               only the fuzz targets
Installs the packages it needs first (scripts/deps.sh). Afterwards
`ctest --test-dir FOLDER -R NAME` runs one test of what the last run built there.
TEXT
}

# The mode first, so a wrong one installs nothing.
mode=${1:-all}
case "$mode" in
  all | unit | asan | tsan | fuzz) ;;
  -h | --help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac

source scripts/deps.sh
kv_ensure_packages "${kv_build_packages[@]}" "${kv_test_packages[@]}"
jobs=$(nproc)

# Every build here goes through ccache, so the programs' own build (below)
# reuses the objects of the test build. The build folders differ, so the
# folder is kept out of the cache's key.
export CCACHE_NOHASHDIR=1
cached=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Every build here fails on a warning in the project's code.
werror=-DKV_WERROR=ON

run_tests() { # dir [cmake args...]
  local dir=$1; shift
  kv_configure_build "$dir" "${cached[@]}" "$werror" -DKV_TESTS=ON "$@"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 1200
}

# The programs built as ./run.sh builds them, with the test frameworks hidden
# from CMake as on a machine that has none, and a small conversion with them:
# the main command must never need a test package.
check_program_build() {
  local dir=build-programs
  kv_build_programs "$dir" "${cached[@]}" "$werror" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  local work
  work=$(mktemp -d)
  "$dir/tools/rafwriter/kv_rafwriter" "$work/DSCF0001.RAF" --preset xtrans-small
  "$dir/app/kelvane" --prefs "$work/preferences" "$work/DSCF0001.RAF"
  local made=no
  [ -s "$work/DSCF0001.dng" ] && made=yes
  rm -rf "$work"
  [ "$made" = yes ] || { echo "The programs' own build converted nothing." >&2; return 1; }
  echo "The programs build and convert without the test packages."
}

run_fuzz() {
  local dir=build-fuzz
  CC=clang CXX=clang++ kv_configure "$dir" -DKV_FUZZ=ON "$werror" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  if ! grep -q kv_fuzzers "$dir/build.ninja"; then
    echo "No fuzz targets."; return 0
  fi
  cmake --build "$dir" -j"$jobs" --target kv_fuzzers
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" -R '^fuzz_'
}

case "$mode" in
  all)  run_tests build-tests -DKV_BENCH=ON; check_program_build; run_fuzz; scripts/check_format.sh ;;
  unit) run_tests build-tests -DKV_BENCH=ON; check_program_build; scripts/check_format.sh ;;
  asan) run_tests build-asan -DKV_SANITIZE=ON -DKV_BENCH=OFF ;;
  tsan) run_tests build-tsan -DKV_TSAN=ON -DKV_BENCH=OFF ;;
  fuzz) run_fuzz ;;
esac
