# Shared set-up of the benchmark scripts (sourced, not run).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Stops with an installation hint when one of the tools is missing.
bench_require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install ${*##*/})" >&2; exit 1; }
  done
}
