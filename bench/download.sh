#!/usr/bin/env bash
# Runner download benchmark: `kel install` of a large runner served on loopback against
# `curl -o` of the same file in the same run. Prints the wall-time ratio and kel's peak
# resident memory. Usage: bench/download.sh [SIZE_MIB] (default 1024).
source "$(dirname "$0")/common.sh"
build=${KEL_BENCH_BUILD:-$root/build-test}
size_mib=${1:-1024}
bench_require curl hyperfine /usr/bin/time
cmake --build "$build" --target kel kel_bench_file_server >/dev/null

work=$(mktemp -d)
trap 'exec 3>&-; rm -rf "$work"' EXIT
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/runner"

url=http://files.kel.test  # any plain-http name: the proxy below answers for it
coproc SERVER { "$build/tests/../bench/kel_bench_file_server" "$work/runner" "/runners/linux/bench" 2>/dev/null; }
exec 3>&"${SERVER[1]}"
read -r port <&"${SERVER[0]}"
proxy="http://127.0.0.1:$port"

export KEL_FILE_SERVER_URL=$url http_proxy=$proxy HOME=$work/home
unset no_proxy NO_PROXY
mkdir -p "$HOME"
kel_cmd="$build/kel install bench"
curl_cmd="curl -s -o $work/curl.out $url/runners/linux/bench"

hyperfine --warmup 1 --runs 10 --export-json "$work/times.json" --output=null \
  --prepare "rm -rf $work/home/.kel $work/curl.out; sync" "$curl_cmd" "$kel_cmd" >&2
read -r curl_mean kel_mean < <(python3 -c "
import json,sys; r=json.load(open('$work/times.json'))['results']; print(r[0]['mean'], r[1]['mean'])")

rm -rf "$work/home/.kel"
/usr/bin/time -o "$work/peak" -f '%M' "$build/kel" install bench >/dev/null 2>&1
peak_kib=$(tail -1 "$work/peak")

python3 -c "
curl=$curl_mean; kel=$kel_mean
size=$size_mib; peak=$peak_kib
print(f'download of {size} MiB: curl -o {curl:.3f} s, kel install {kel:.3f} s, ratio {kel/curl:.2f} (goal <= 1.20)')
print(f'kel peak resident memory: {peak/1024:.1f} MiB (goal < 32 MiB)')"
