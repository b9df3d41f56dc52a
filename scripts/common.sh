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
