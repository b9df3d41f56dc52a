# Shared by scripts/run and scripts/test: install missing build dependencies and build.
# Sourced, not executed.
set -euo pipefail

KEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

kel_log() { printf '%s\n' "$*" >&2; }

kel_missing_packages() {
  local pkg missing=()
  while read -r pkg; do
    pkg=${pkg%%#*}
    pkg=${pkg//[[:space:]]/}
    [ -n "$pkg" ] || continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done < "$KEL_ROOT/scripts/deps.txt"
  printf '%s\n' "${missing[@]}"
}

kel_install_deps() {
  local missing
  missing=$(kel_missing_packages)
  [ -n "$missing" ] || return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  kel_log "Installing build dependencies: $(echo $missing)"
  # shellcheck disable=SC2086
  if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing >&2; then
    "${sudo[@]}" apt-get update >&2
    # shellcheck disable=SC2086
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing >&2
  fi
}

# kel_build BUILD_DIR [extra cmake args...]: configure once, then build incrementally.
kel_build() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$KEL_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >&2
  fi
  cmake --build "$dir" >&2
}
