#!/usr/bin/env bash
# `kel status` with N live instances against one `ps -p` of the same process IDs, run
# interleaved, medians; then a registry of 10,000 stopped instances: `kel status --json`
# against python's json.load of the same file, and `kel start`, `kel stop` and `kel config
# set` of one instance against the same with a registry of one.
# Usage: bench/status.sh [N] [RUNS] (defaults 200 and 30). KEL_BENCH_BUILD picks the build folder.
source "$(dirname "$0")/common.sh"
build=${KEL_BENCH_BUILD:-$root/build}
count=${1:-200}
runs=${2:-30}
bench_require python3 ps
cmake --build "$build" --target kel >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
install -m 755 "$build/kel" "$work/kel"

python3 - "$count" "$runs" "$work" <<'PY'
import json, os, statistics, subprocess, sys, time

count, runs, work = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
kel = f"{work}/kel"

def registry(home, entries):
    os.makedirs(f"{home}/.kel", exist_ok=True)
    with open(f"{home}/.kel/registry.json", "w") as f:
        json.dump({"version": 1, "instances": entries}, f, indent=2)
    return f"{home}/.kel/registry.json"

def entry(i, state, pid):
    return {"instance_id": f"shell-{i:08x}", "plugin": "shell", "os": "linux", "version": "1.0.0",
            "binary_path": f"/nowhere/shell-{i:08x}/binary", "config": {"token": "t", "url": "http://x/"},
            "state": state, "pid": pid, "installed_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z"}

def timed(argv, env=None):
    start = time.perf_counter()
    result = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"{argv[:3]} failed: {result.stderr.decode()[:200]}")
    return elapsed

def compare(name, left, right, left_name, right_name):
    a, b = [], []
    for _ in range(runs):
        a.append(left()); b.append(right())
    ma, mb = statistics.median(a), statistics.median(b)
    print(f"{name}: {left_name} {ma * 1000:.1f} ms, {right_name} {mb * 1000:.1f} ms, ratio {ma / mb:.2f}")

# N live processes recorded as running instances.
sleepers = [subprocess.Popen(["sleep", "3600"]) for _ in range(count)]
try:
    live_home = f"{work}/live"
    registry(live_home, [entry(i, "running", p.pid) for i, p in enumerate(sleepers)])
    env = dict(os.environ, HOME=live_home)
    ids = ",".join(str(p.pid) for p in sleepers)
    compare(f"status, {count} running", lambda: timed([kel, "status"], env),
            lambda: timed(["ps", "-p", ids, "-o", "pid=,pcpu=,rss="]), "kel status", "one ps -p")
finally:
    for p in sleepers:
        p.kill()
        p.wait()

# A large registry, all stopped; its first instance has a runner that can start.
def startable(home):
    folder = f"{home}/.kel/runners/shell/shell-00000000"
    os.makedirs(folder, exist_ok=True)
    with open(f"{folder}/binary", "w") as f:
        f.write("#!/bin/sh\nexec sleep 3600\n")
    os.chmod(f"{folder}/binary", 0o755)
    first = entry(0, "stopped", 0)
    first["binary_path"] = f"{folder}/binary"
    return first

big_home, one_home = f"{work}/big", f"{work}/one"
big = registry(big_home, [startable(big_home)] + [entry(i, "stopped", 0) for i in range(1, 10000)])
registry(one_home, [startable(one_home)])
big_env, one_env = dict(os.environ, HOME=big_home), dict(os.environ, HOME=one_home)
compare("status --json, 10000 stopped", lambda: timed([kel, "status", "--json"], big_env),
        lambda: timed(["python3", "-c", f"import json; json.load(open('{big}'))"]), "kel", "python json.load")
def start_then_stop(env):
    return timed([kel, "start", "shell-00000000"], env), timed([kel, "stop", "shell-00000000"], env)

starts, stops = {"10000": [], "1": []}, {"10000": [], "1": []}
for _ in range(runs):
    for name, env in (("10000", big_env), ("1", one_env)):
        started, stopped = start_then_stop(env)
        starts[name].append(started)
        stops[name].append(stopped)
for what, samples in (("start", starts), ("stop", stops)):
    big_ms, one_ms = statistics.median(samples["10000"]) * 1000, statistics.median(samples["1"]) * 1000
    print(f"{what} of one instance, 10000 against 1: {big_ms:.1f} ms, {one_ms:.1f} ms, {big_ms - one_ms:+.1f} ms")
compare("config set, 10000 against 1", lambda: timed([kel, "config", "set", "shell-00000000", "concurrency", "2"], big_env),
        lambda: timed([kel, "config", "set", "shell-00000000", "concurrency", "2"], one_env), "10000", "1")
PY
