# Installs the Debian packages the project needs, only when one is missing.
# Sourced by run.sh, test.sh and scripts/check_format.sh.
# .clang-format is checked with this major version: another one formats
# differently, so the check takes only this one.
kv_clang_format_major=14
kv_build_packages=(build-essential cmake ninja-build pkg-config
  libwxgtk3.2-dev libx11-dev libraw-dev libjpeg62-turbo-dev zlib1g-dev libexpat1-dev xdg-utils)
kv_test_packages=(googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang "clang-format-$kv_clang_format_major" libclang-rt-14-dev libraw-bin libimage-exiftool-perl exiv2 attr e2fsprogs darktable rawtherapee xvfb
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

kv_configure_build() { # dir [cmake args...]
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@"
  fi
  cmake --build "$dir" -j"$(nproc)"
}
