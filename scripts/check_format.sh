#!/usr/bin/env bash
# Fails when a tracked C++ source differs from .clang-format, naming each file.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check_format: not a git checkout, nothing to check"; exit 0
fi
report=$(git ls-files -z '*.cpp' '*.h' '*.cc' \
  | xargs -0 -P"$(nproc)" -n 32 clang-format --dry-run 2>&1 \
  | sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: .*/\1/p' | sort -u) || true
if [ -n "$report" ]; then
  echo "Not formatted (run: clang-format -i FILE):"
  echo "$report" | sed 's/^/  /'
  exit 1
fi
echo "Formatting: every tracked source matches .clang-format"
