#!/usr/bin/env bash
# A soak: for MINUTES, parallel kel processes install, start, stop, restart, update and
# remove runner instances of one home while a connected agent serves busy terminal
# sessions. Afterwards the live runners must be exactly those the registry records, with
# no zombie left, and the agent's memory and descriptors must have stayed flat.
# Usage: bench/soak.sh [MINUTES] (default 30). KEL_BENCH_BUILD picks the build folder.
source "$(dirname "$0")/common.sh"
build=${KEL_BENCH_BUILD:-$root/build}
minutes=${1:-30}
bench_require python3
cmake --build "$build" --target kel kel_bench_file_server kel_agent_soak >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy, so that a rebuild during a long soak does not swap the program under it.
install -m 755 "$build/kel" "$work/kel"
# Two versions of a runner that ends on SIGTERM; updates switch between them.
for version in 1 2; do
  printf '#!/bin/sh\necho "runner %s started $*"\ntrap "exit 0" TERM\nwhile :; do sleep 1; done\n' "$version" \
    > "$work/runner-$version"
done
cp "$work/runner-1" "$work/runner"

KEL_BENCH_AGENT=$work/kel "$build/bench/kel_agent_soak" "$minutes" > "$work/agent.txt" &
agent=$!

python3 - "$minutes" "$work/kel" "$build/bench/kel_bench_file_server" "$work" <<'PY'
import ctypes, os, random, shutil, signal, subprocess, sys, threading, time, json

minutes, kel, file_server, work = float(sys.argv[1]), *sys.argv[2:]
# Runners outlive the kel that started them; as their subreaper this script reaps them, as
# an init process would.
ctypes.CDLL(None).prctl(36, 1)  # PR_SET_CHILD_SUBREAPER

server = subprocess.Popen([file_server, f"{work}/runner", "/runners/linux/shell"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True)
port = server.stdout.readline().strip()
# Any plain-http name: the file server answers as a proxy for it.
env = dict(os.environ, HOME=f"{work}/home", KEL_FILE_SERVER_URL="http://files.kel.test",
           http_proxy=f"http://127.0.0.1:{port}")
os.makedirs(env["HOME"])
for name in ("no_proxy", "NO_PROXY"):
    env.pop(name, None)

def kel_run(*args):
    return subprocess.run([kel, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

def registry():
    try:
        with open(f"{env['HOME']}/.kel/registry.json") as f:
            return json.load(f)["instances"]
    except FileNotFoundError:
        return []

deadline = time.monotonic() + minutes * 60
counts, failures, lock = {}, [], threading.Lock()

def worker(seed):
    rng = random.Random(seed)
    while time.monotonic() < deadline:
        ids = [entry["instance_id"] for entry in registry()]
        if len(ids) < 6 or rng.random() < 0.1:
            op, args = "install", ["install", "shell", "--set", "url=http://app.example/", "--set", "token=t",
                                   "--start", "--non-interactive"]
        else:
            op = rng.choice(["start", "stop", "restart", "update", "remove", "status"])
            args = [op] if op == "status" else [op, rng.choice(ids)]
        result = kel_run(*args)
        with lock:
            counts[op] = counts.get(op, 0) + 1
            # Racing commands may find an instance removed or already in the wanted state.
            if result.returncode not in (0, 1, 2) or "panic" in result.stderr:
                failures.append(f"{args}: {result.returncode} {result.stderr.strip()[:200]}")

def swap_versions():
    version = 1
    while time.monotonic() < deadline:
        time.sleep(5)
        version = 3 - version
        shutil.copy(f"{work}/runner-{version}", f"{work}/runner.new")
        os.replace(f"{work}/runner.new", f"{work}/runner")
        server.stdin.write(f"{version}.0.0\n")
        server.stdin.flush()

def reap():
    while time.monotonic() < deadline + 60:
        try:
            os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            pass
        time.sleep(0.2)

threads = [threading.Thread(target=worker, args=(seed,)) for seed in range(4)]
threads += [threading.Thread(target=swap_versions), threading.Thread(target=reap, daemon=True)]
for thread in threads[:5]:
    thread.start()
threads[5].start()
for thread in threads[:5]:
    thread.join()

# What is alive against what is recorded.
time.sleep(1)
kel_dir = f"{env['HOME']}/.kel"
live, zombies = set(), []
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            cmdline = f.read()
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        continue
    if kel_dir.encode() in cmdline and b"runners/shell" in cmdline:
        (zombies.append(int(pid)) if state == "Z" else live.add(int(pid)))
recorded = {entry["pid"] for entry in registry() if entry["state"] == "running" and entry["pid"] > 0}
print(f"runners: {sum(counts.values())} commands ({', '.join(f'{k} {v}' for k, v in sorted(counts.items()))}), "
      f"{len(registry())} instances, {len(recorded)} recorded running, {len(live)} alive, {len(zombies)} zombies, "
      f"{len(failures)} unexpected failures")
for failure in failures[:10]:
    print("  " + failure)
consistent = live == recorded and not zombies and not failures
if live != recorded:
    print(f"  alive but unrecorded: {sorted(live - recorded)}; recorded but gone: {sorted(recorded - live)}")
for entry in registry():
    kel_run("remove", entry["instance_id"])
server.stdin.close()
server.wait()
sys.exit(0 if consistent else 1)
PY
runners=$?
wait "$agent" && agent_status=0 || agent_status=$?
tail -n 1 "$work/agent.txt"
[ "$runners" -eq 0 ] && [ "$agent_status" -eq 0 ]
