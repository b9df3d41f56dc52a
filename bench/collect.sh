#!/usr/bin/env bash
# `kel platform collect` of large service logs against `tar czf` of the same log files.
# The docker stand-in of the tests serves the logs. Prints the wall-time ratio and kel's
# peak resident memory.
# Usage: bench/collect.sh [SIZE_MIB] (default 1024, split over four services).
source "$(dirname "$0")/common.sh"
build=${KEL_BENCH_BUILD:-$root/build}
size_mib=${1:-1024}
bench_require hyperfine /usr/bin/time python3
cmake --build "$build" --target kel >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home DOCKER_STUB_DIR=$work/docker
mkdir -p "$HOME" "$DOCKER_STUB_DIR/bin" "$work/logs" "$work/stack"
ln -s "$root/tests/support/docker-stub/docker" "$DOCKER_STUB_DIR/bin/docker"
export PATH=$DOCKER_STUB_DIR/bin:$PATH
services=(gateway auth task-tracker data-tables)

python3 - "$work/logs" "$size_mib" "${services[@]}" <<'PY'
import random, sys
out, size, services = sys.argv[1], int(sys.argv[2]) * 1024 * 1024, sys.argv[3:]
random.seed(1)
levels = ["INFO", "DEBUG", "WARN", "ERROR"]
for service in services:
    with open(f"{out}/{service}.log", "wb") as f:
        written, n = 0, 0
        while written < size // len(services):
            lines = []
            for _ in range(5000):
                n += 1
                lines.append(f"2026-12-16T10:{n // 60000 % 60:02d}:{n // 1000 % 60:02d}.{n % 1000:03d}Z {service} "
                             f"{random.choice(levels)} request id={random.getrandbits(64):016x} path=/api/v1/items/{n % 9973} "
                             f"status={random.choice((200, 200, 200, 404, 500))} took={random.random() * 90:.3f}ms\n")
            block = "".join(lines).encode()
            f.write(block)
            written += len(block)
PY

cat > "$work/stack/docker-compose.yaml" <<YAML
services: {gateway: {}, auth: {}, task-tracker: {}, data-tables: {}}
YAML
printf 'TAG=v1\nDB_PASSWORD=Jq8vLm2Xw9Rt5Yp1Qa7Zs3\nJWT_SECRET=bench-secret-value-0123456789\n' > "$work/stack/.env"
printf '{"manifest_version": 1, "services": ["auth", "data-tables", "gateway", "task-tracker"]}\n' > "$work/stack/.kel-state.json"
for service in "${services[@]}"; do
  printf 'always\t0\tcompose logs *%s\t@%s\n' "$service" "$work/logs/$service.log" >> "$DOCKER_STUB_DIR/rules"
done

collect="$build/kel platform collect --dir $work/stack --since all --out $work/bundle.tar.gz"
hyperfine --warmup 1 --runs 3 --export-json "$work/times.json" --output=null \
  "tar czf $work/reference.tar.gz -C $work/logs ." "$collect" >&2
/usr/bin/time -o "$work/peak" -f '%M' $collect >/dev/null
python3 - "$work/times.json" "$(tail -1 "$work/peak")" "$size_mib" <<'PY'
import json, sys
tar, kel = (r["mean"] for r in json.load(open(sys.argv[1]))["results"])
peak_kib, size = int(sys.argv[2]), sys.argv[3]
print(f"bundle of {size} MiB of service logs: tar czf {tar:.2f} s, kel collect {kel:.2f} s, ratio {kel/tar:.2f} (goal <= 1.3)")
print(f"kel peak resident memory: {peak_kib/1024:.1f} MiB (goal < 64 MiB)")
PY
