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
# program a test runs, each group with what needs it.
kv_test_packages=(
  # GoogleTest and its mocks: every unit test. Google Benchmark: bench/.
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # git and clang-format: the format check (scripts/check_format.sh) and
  # its test in tests/scripts; ccache: test.sh, so the programs' own build
  # reuses the test build's objects.
  git ccache "clang-format-$kv_clang_format_major"
  # The fuzz build: clang, its sanitizer runtimes, and the OpenMP runtime it
  # links because LibRaw's flags ask for OpenMP.
  clang libclang-rt-14-dev libomp-14-dev
  # LibRaw's dcraw_emu, beside which tools/demosaic_quality and
  # bench/convert measure our output (no ctest case runs it).
  libraw-bin
  # exiftool: the judge of every file we write (dng/tests, raw/tests,
  # platform/xmp/tests, tests/convert); exiv2, a second metadata reader
  # (platform/xmp/tests, tests/convert/metadata_test).
  libimage-exiftool-perl exiv2
  # getfattr and lsattr: the keyword tags and the lock flag
  # (jobs/tests/post_save_actions_test, platform/appkit/tests/file_attributes_test).
  attr e2fsprogs
  # Two raw editors, large installs, there as the outside judges of our DNGs:
  # darktable-cli and rawtherapee-cli must open and render what we write
  # (dng/tests/write_dng_test, tests/convert).
  darktable rawtherapee
  # The window's tests (app/desktop/tests): a private X server and a window
  # manager, and desktop-file-validate for the installed desktop entry;
  # XTest's header, with which a test presses keys on an X server of its own
  # (desktop_program_test).
  xvfb openbox desktop-file-utils libxtst-dev
  # Two more window managers that frame windows their own way, under which
  # the windows beside the main window are placed (app/desktop/tests,
  # window_fit_test: WindowPlacement, LateWindowManager).
  fluxbox icewm
  # file: how xdg-open finds a page's type without a desktop, in the test
  # that it runs only the user's own desktop entries (app/tests,
  # user_folders_test).
  file
  # A Wayland compositor, run on its X11 back end inside the private X
  # server (it gives the windows a seat): the windows on a
  # Wayland display (app/desktop/tests, window_fit_test: WaylandDisplay).
  weston
)

# The exit status of ./run.sh and ./test.sh when packages are missing and this
# user cannot install them (not root, and no sudo or one that refuses).
kv_status_packages_missing=3

# The packages of those given that are not installed, one a line.
kv_missing_packages() { # packages...
  local installed p
  # One query for all. A package dpkg does not know is left out of the
  # answer (and counts as missing); dpkg-query then fails, which is no
  # failure here.
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null | sed -n 's/ install ok installed$//p' || true)
  installed=$'\n'$installed$'\n'
  for p in "$@"; do
    [[ $installed == *$'\n'"$p"$'\n'* ]] || echo "$p"
  done
}

# Installs the packages given that are missing: as root directly, otherwise
# through sudo, saying so before sudo asks for the password. A user with no
# sudo, or whose sudo refuses (not in the sudoers file, no terminal to ask
# the password on, a wrong password) or fails to install, is told in one line
# what to install and how, and the script ends with kv_status_packages_missing.
# No package may stop to ask a question: sudo resets the environment, so
# DEBIAN_FRONTEND goes on its command line.
kv_ensure_packages() { # packages...
  local missing=()
  mapfile -t missing < <(kv_missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  local as_root=(env DEBIAN_FRONTEND=noninteractive)
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
  elif command -v sudo >/dev/null 2>&1; then
    echo "Installing through sudo, which may ask for your password: ${missing[*]}"
    as_root=(sudo "${as_root[@]}")
  else
    kv_missing_packages_exit "${missing[@]}"
  fi
  local apt=("${as_root[@]}" apt-get)
  "${apt[@]}" update -qq && "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" && return 0
  local status=$?
  [ "${as_root[0]}" = sudo ] || return "$status"
  kv_missing_packages_exit "${missing[@]}"
}

# Says which packages are missing and how to install them, and ends the
# script with kv_status_packages_missing.
kv_missing_packages_exit() { # packages...
  echo "Missing packages: $*. Install them (apt-get install --no-install-recommends $*)" \
       "as root or through sudo, then run this again." >&2
  exit "$kv_status_packages_missing"
}

# The programs ./run.sh runs, and nothing else: the console program, the
# window, the decoder library and the sample writer.
kv_program_targets=(kelvane kelvane-desktop corlanedec kv_rafwriter_cli)

# Configures dir when it is new or was last configured with other arguments:
# the arguments of the last configure that ended well are kept in the folder
# (kv_configure_args), so an unchanged folder costs nothing here. A changed
# CMakeLists.txt needs no configure from us: the build reruns cmake itself.
kv_configure() { # dir [cmake args...]
  local dir=$1; shift
  local stamp="$dir/kv_configure_args" want
  want=$(printf '%s\n' "$@")
  if [ -f "$dir/build.ninja" ] && [ -f "$dir/CMakeCache.txt" ] && [ -f "$stamp" ] &&
     [ "$(cat "$stamp")" = "$want" ]; then
    return 0
  fi
  # A configure that fails leaves no stamp, so the next run tries again.
  rm -f "$stamp"
  cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli "$@" >/dev/null || return
  printf '%s\n' "$want" >"$stamp"
}

# Configures dir (kv_configure) and builds it: the targets after "--", or all.
kv_configure_build() { # dir [cmake args...] [-- targets...]
  local dir=$1; shift
  local args=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  kv_configure "$dir" ${args[@]+"${args[@]}"} || return
  cmake --build "$dir" -j"$(nproc)" ${targets[@]+--target "${targets[@]}"}
}

# The programs as ./run.sh builds them: without the tests and the benchmarks,
# so no test package is needed.
kv_build_programs() { # dir [cmake args...]
  local dir=$1; shift
  kv_configure_build "$dir" -DKV_TESTS=OFF -DKV_BENCH=OFF "$@" -- "${kv_program_targets[@]}"
}
