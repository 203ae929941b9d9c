#!/usr/bin/env bash
# Fails when a tracked C++ source differs from .clang-format, naming each
# file. Fails as well when the expected clang-format (scripts/deps.sh installs
# it) is missing or cannot check a file: the check never passes unchecked.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
major=$kv_clang_format_major
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check_format: not a git checkout, nothing to check"; exit 0
fi

tool=""
for candidate in "clang-format-$major" clang-format; do
  if command -v "$candidate" >/dev/null 2>&1; then
    found=$("$candidate" --version 2>/dev/null | sed -n 's/.*clang-format version \([0-9]*\)\..*/\1/p' | head -n 1)
    if [ "$found" = "$major" ]; then
      tool=$candidate
      break
    fi
  fi
done
if [ -z "$tool" ]; then
  echo "check_format: clang-format $major is needed (scripts/deps.sh installs clang-format-$major);" \
       "none on PATH answers with that version" >&2
  exit 1
fi

status=0
output=$(git ls-files -z '*.cpp' '*.h' '*.cc' \
  | xargs -0 -r -P"$(nproc)" -n 32 "$tool" --dry-run 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
  echo "check_format: $tool failed (status $status):" >&2
  printf '%s\n' "$output" | head -n 20 >&2
  exit 1
fi
report=$(printf '%s\n' "$output" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: .*/\1/p' | sort -u)
if [ -n "$report" ]; then
  echo "Not formatted (run: $tool -i FILE):"
  echo "$report" | sed 's/^/  /'
  exit 1
fi
echo "Formatting: every tracked source matches .clang-format ($tool $major)"
