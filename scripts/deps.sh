# Installs the Debian packages the project needs, only when one is missing.
# Sourced by run.sh, test.sh and scripts/check_format.sh.
# .clang-format is checked with this major version: another one formats
# differently, so the check takes only this one.
kv_clang_format_major=14
# What the programs need to build and run: no test package. The window's
# toolkit draws its theme's icons (SVG) through the pixbuf loaders and the
# MIME database, which a desktop has and a fresh server does not.
kv_build_packages=(build-essential cmake ninja-build pkg-config
  libwxgtk3.2-dev libx11-dev libraw-dev libjpeg62-turbo-dev zlib1g-dev libexpat1-dev xdg-utils
  librsvg2-common shared-mime-info)
# What ./test.sh adds: the test frameworks, the outside judges and every
# program a test runs (git for the format check, ccache so the second build of
# the programs reuses the first's objects; clang's OpenMP runtime, which the
# fuzz build links because LibRaw's flags ask for OpenMP).
kv_test_packages=(googletest libgtest-dev libgmock-dev libbenchmark-dev git ccache
  clang libomp-14-dev "clang-format-$kv_clang_format_major" libclang-rt-14-dev libraw-bin libimage-exiftool-perl exiv2 attr e2fsprogs darktable rawtherapee xvfb
  desktop-file-utils openbox)

kv_ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The programs ./run.sh runs, and nothing else: the console program, the
# window, the decoder library and the sample writer.
kv_program_targets=(kelvane kelvane-desktop corlanedec kv_rafwriter_cli)

# Configures (every time, so the options given hold even in a tree configured
# before with others) and builds dir; the targets after "--", or all.
kv_configure_build() { # dir [cmake args...] [-- targets...]
  local dir=$1; shift
  local args=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli "${args[@]}" >/dev/null
  cmake --build "$dir" -j"$(nproc)" ${targets[@]+--target "${targets[@]}"}
}

# The programs as ./run.sh builds them: without the tests and the benchmarks,
# so no test package is needed.
kv_build_programs() { # dir [cmake args...]
  local dir=$1; shift
  kv_configure_build "$dir" -DKV_TESTS=OFF -DKV_BENCH=OFF "$@" -- "${kv_program_targets[@]}"
}
