# Shared by scripts/run and scripts/test: install missing build dependencies and build.
# Sourced, not executed.
set -euo pipefail

KEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

kel_log() { printf '%s\n' "$*" >&2; }

# The build dependencies: scripts/deps.txt without comments and blank lines.
kel_deps() {
  local pkg
  while read -r pkg; do
    pkg=${pkg%%#*}
    pkg=${pkg//[[:space:]]/}
    [ -n "$pkg" ] || continue
    printf '%s\n' "$pkg"
  done < "$KEL_ROOT/scripts/deps.txt"
}

kel_missing_packages() {
  local pkg missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  printf '%s\n' "${missing[@]}"
}

kel_install_deps() { kel_install_packages $(kel_deps); }

# kel_install_packages PACKAGE...: installs those not installed yet with apt-get.
kel_install_packages() {
  local missing
  missing=$(kel_missing_packages "$@")
  [ -n "$missing" ] || return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  kel_log "Installing packages: $(echo $missing)"
  # shellcheck disable=SC2086
  if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing >&2; then
    "${sudo[@]}" apt-get update >&2
    # shellcheck disable=SC2086
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing >&2
  fi
}

# kel_build BUILD_DIR TARGET [cmake settings...]: builds TARGET in BUILD_DIR. The folder is
# configured with exactly these settings: when it was configured with others (or by hand),
# its cache is dropped and it is configured afresh; objects whose compile command did not
# change are kept. ccache is used when it is installed (its cache lives outside the tree).
kel_build() {
  local dir=$1 target=$2
  shift 2
  local settings=(-G Ninja "$@")
  if command -v ccache >/dev/null 2>&1; then
    settings+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  local wanted stamp="$dir/kel-settings"
  wanted=$(printf '%s\n' "${settings[@]}")
  if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
    local fresh=()
    [ ! -f "$dir/CMakeCache.txt" ] || fresh=(--fresh)
    rm -f "$stamp"
    cmake "${fresh[@]}" -S "$KEL_ROOT" -B "$dir" "${settings[@]}" >&2
    printf '%s\n' "$wanted" > "$stamp"
  fi
  cmake --build "$dir" --target "$target" >&2
}

# The build the package ships (and the fault matrix traces): Release, without the tests.
kel_build_release() {
  kel_build "$KEL_ROOT/build-release" "${1:-kel_docs}" -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=OFF
}

# The build the tests run in (build-test/): AddressSanitizer and UndefinedBehaviorSanitizer
# at -O0, which compiles in half the time of -O1 and runs the suite nearly as fast, since
# its tests mostly wait on processes; line tables are all the debug information a report's
# backtrace needs. The fault matrix traces the release build's kel (see tests/CMakeLists.txt).
kel_test_settings=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_SANITIZE=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG"
  "-DKEL_FAULTS_KEL=$KEL_ROOT/build-release/kel")
kel_sanitizer_options() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
}
