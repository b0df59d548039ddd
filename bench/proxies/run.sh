#!/usr/bin/env bash
# Throughput of the /sat tile relay against a fake imagery service answering a 20 KB tile
# from memory, next to the same wrk run straight at the fake: the ratio is the relay's cost.
#   bench/proxies/run.sh [build-dir]      (default: build)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
bin="$build/bench/proxies/bench_proxies"
wrk_args=(-t4 -c64 -d"${DURATION:-10s}")
tile_path="/ArcGIS/rest/services/World_Imagery/MapServer/tile/3/2/5"
[[ -x "$bin" ]] || { echo "bench_proxies missing: ninja -C $build bench_proxies" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk missing" >&2; exit 1; }

tmp="$(mktemp -d)"
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

"$bin" --port 0 >"$tmp/bench.out" &
pid=$!
for _ in $(seq 100); do grep -q listening "$tmp/bench.out" 2>/dev/null && break; sleep 0.05; done
proxy_port="$(sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/bench.out")"
fake_port="$(sed -n 's/.*upstream http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/bench.out")"
[[ -n "$proxy_port" && -n "$fake_port" ]] || { echo "bench_proxies did not start" >&2; exit 1; }

rps() { awk '/^Requests\/sec:/ {print $2}' "$1"; }

wrk "${wrk_args[@]}" "http://127.0.0.1:$proxy_port/sat/3/2/5" >"$tmp/wrk-proxy.txt"
wrk "${wrk_args[@]}" "http://127.0.0.1:$fake_port$tile_path" >"$tmp/wrk-fake.txt"

echo "--- through the relay (GET /sat/3/2/5, 20 KB) ---"; cat "$tmp/wrk-proxy.txt"
echo "--- fake imagery service directly (20 KB) ---"; cat "$tmp/wrk-fake.txt"
p="$(rps "$tmp/wrk-proxy.txt")"; f="$(rps "$tmp/wrk-fake.txt")"
echo "relay:  $p req/s"
echo "direct: $f req/s"
awk -v p="$p" -v f="$f" 'BEGIN { printf "ratio relay/direct: %.2f\n", p / f }'
