#!/usr/bin/env bash
# Start-up of the everyday commands against `tail`, run interleaved in one loop so both
# sides see the same machine load. Prints each median, the ratio and kel's peak memory.
# Usage: bench/startup.sh [RUNS] (default 300). KEL_BENCH_BUILD picks the build folder.
source "$(dirname "$0")/common.sh"
build=${KEL_BENCH_BUILD:-$root/build}
runs=${1:-300}
bench_require python3 /usr/bin/time
cmake --build "$build" --target kel >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Measured as installed, written in one go like tail was: the linker's output file sits
# in the page cache in small pieces, and every start of it takes more page faults.
install -m 755 "$build/kel" "$work/kel"
kel=$work/kel
printf 'one line\n' > "$work/small"

# A home with one instance whose log is 512 MiB; an empty home for `status`.
logs_home=$work/logs-home
empty_home=$work/empty-home
mkdir -p "$empty_home"
id=shell-0badc0de
bench_runner_log "$logs_home" "$id" 512 >/dev/null

python3 - "$runs" "$kel" "$work" "$empty_home" "$logs_home" "$id" <<'PY'
import os, statistics, subprocess, sys, time

runs, kel, work, empty_home, logs_home, instance = int(sys.argv[1]), *sys.argv[2:]
log = f"{logs_home}/.kel/runners/shell/{instance}/logs/runner.log"
small = f"{work}/small"
null = os.open(os.devnull, os.O_WRONLY)

def run(argv, home):
    env = dict(os.environ, HOME=home)
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{' '.join(argv)} failed with status {status}")
    return elapsed

def peak_kib(argv, home):
    # GNU time forks a small process, so the peak it reports is the command's own; the
    # spawn above would report this Python process's memory from before the exec.
    done = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], env=dict(os.environ, HOME=home),
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    return int(done.stderr.strip().splitlines()[-1])

tail = "/usr/bin/tail"
pairs = [
    ("kel status (empty home)", [kel, "status"], empty_home, [tail, "-n", "1", small]),
    ("kel logs -n 50 (512 MiB)", [kel, "logs", instance, "-n", "50"], logs_home, [tail, "-n", "50", log]),
    ("kel --help", [kel, "--help"], empty_home, [tail, "-n", "1", small]),
    ("kel --version", [kel, "--version"], empty_home, [tail, "-n", "1", small]),
]
for name, kel_argv, home, tail_argv in pairs:
    kel_times, tail_times = [], []
    for _ in range(10):  # warm the page cache and the loader's caches
        run(kel_argv, home); run(tail_argv, home)
    for _ in range(runs):
        kel_times.append(run(kel_argv, home))
        tail_times.append(run(tail_argv, home))
    peak = max(peak_kib(kel_argv, home) for _ in range(5))
    k, t = statistics.median(kel_times), statistics.median(tail_times)
    print(f"{name:26} kel {k*1000:6.2f} ms  tail {t*1000:6.2f} ms  ratio {k/t:4.2f} (goal <= 1.3)"
          f"  peak {peak/1024:4.1f} MiB (goal <= 8)")
PY
