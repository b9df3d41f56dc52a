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

# bench_runner_log HOME ID SIZE_MIB: a home holding one stopped shell instance ID whose
# runner.log is SIZE_MIB MiB of ordinary log lines. Prints the log's path.
bench_runner_log() {
  local home=$1 id=$2 size_mib=$3
  local logdir=$home/.kel/runners/shell/$id/logs
  mkdir -p "$logdir"
  cat > "$home/.kel/registry.json" <<JSON
{"version": 1, "instances": [{"instance_id": "$id", "plugin": "shell", "os": "linux", "state": "stopped",
  "binary_path": "$home/.kel/runners/shell/$id/binary", "installed_at": "2026-01-01T00:00:00Z",
  "updated_at": "2026-01-01T00:00:00Z"}]}
JSON
  python3 - "$logdir/runner.log" "$size_mib" <<'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2]) * 1024 * 1024
line = b"2026-01-01T00:00:00Z INFO task finished: a line of runner output of ordinary length\n"
block = line * 10000
with open(path, "wb") as f:
    written = 0
    while written < size:
        f.write(block); written += len(block)
PY
  printf '%s\n' "$logdir/runner.log"
}
