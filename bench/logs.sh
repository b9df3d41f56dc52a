#!/usr/bin/env bash
# `kel logs -n 50` against `tail -n 50` on the same large runner.log, side by side.
# Prints the wall-time ratio and kel's peak resident memory.
# Usage: bench/logs.sh [SIZE_MIB] (default 1024).
source "$(dirname "$0")/common.sh"
build=${KEL_BENCH_BUILD:-$root/build}
size_mib=${1:-1024}
bench_require hyperfine /usr/bin/time python3
cmake --build "$build" --target kel >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work
id=shell-0badc0de
log=$(bench_runner_log "$HOME" "$id" "$size_mib")

hyperfine --warmup 3 --runs 30 --export-json "$work/times.json" --output=null \
  "tail -n 50 $log" "$build/kel logs $id -n 50" >&2
/usr/bin/time -o "$work/peak" -f '%M' "$build/kel" logs "$id" -n 50 >/dev/null
python3 - "$work/times.json" "$(tail -1 "$work/peak")" "$size_mib" <<'PY'
import json, sys
tail, kel = (r["mean"] for r in json.load(open(sys.argv[1]))["results"])
peak_kib, size = int(sys.argv[2]), sys.argv[3]
print(f"logs -n 50 on a {size} MiB log: tail {tail*1000:.2f} ms, kel {kel*1000:.2f} ms, ratio {kel/tail:.2f} (goal <= 2.0)")
print(f"kel peak resident memory: {peak_kib/1024:.1f} MiB (goal < 16 MiB)")
PY
