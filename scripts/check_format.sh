#!/usr/bin/env bash
# Fails when a tracked C++ source differs from .clang-format, naming each
# file. Fails as well when the expected clang-format (scripts/deps.sh installs
# it) is missing or cannot check a file: the check never passes unchecked.
# Outside a git checkout (an exported source tree) the sources are the ones
# found in the tree, build folders and hidden folders left out.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
major=$kv_clang_format_major
top=$(pwd -P)

# The sources to check, NUL-separated: what git tracks here, or, when this
# folder is not the top of a git checkout (a tree exported with git archive,
# perhaps unpacked inside another checkout), every source in the tree except
# those in build folders (any folder holding a CMakeCache.txt, such as the
# .gitignore'd build*/) and hidden folders.
in_git=no
if [ "$(git rev-parse --show-toplevel 2>/dev/null || true)" = "$top" ]; then
  in_git=yes
fi
list_sources() {
  if [ "$in_git" = yes ]; then
    git ls-files -z '*.cpp' '*.h' '*.cc'
    return
  fi
  local builds=() found skip b
  while IFS= read -r -d '' found; do
    builds+=("$found/")
  done < <(find . -mindepth 2 \( -type d \( -name '.?*' -o -name 'build*' \) -prune \) \
             -o -name CMakeCache.txt -printf '%h\0' | sed -z 's|^\./||')
  while IFS= read -r -d '' found; do
    skip=no
    for b in "${builds[@]}"; do
      [[ $found == "$b"* ]] && skip=yes && break
    done
    if [ "$skip" = no ]; then printf '%s\0' "$found"; fi
  done < <(find . \( -type d \( -name '.?*' -o -name 'build*' \) -prune \) \
             -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' \) -printf '%P\0')
}
if [ "$in_git" = no ]; then
  count=$(list_sources | tr -cd '\0' | wc -c)
  echo "check_format: not a git checkout; checking the $count sources found in the tree"
  if [ "$count" -eq 0 ]; then
    echo "check_format: no sources found under $top" >&2
    exit 1
  fi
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
output=$(list_sources \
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
if [ "$in_git" = yes ]; then
  echo "Formatting: every tracked source matches .clang-format ($tool $major)"
else
  echo "Formatting: every source in the tree matches .clang-format ($tool $major)"
fi
