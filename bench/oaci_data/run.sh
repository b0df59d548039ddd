#!/usr/bin/env bash
# /oaci-data byte-range reads: 16 KiB at random offsets of a 200 MB PMTiles archive (generated
# here, not committed), 64 connections with wrk, against nginx serving the same file with the
# same ranges in the same run.
#   bench/oaci_data/run.sh [build-dir]     (DURATION=10s, ARCHIVE_MB=200)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
build="${1:-$root/build}"
bin="$build/bench/oaci_data/bench_oaci_data"
wrk_args=(-t4 -c64 -d"${DURATION:-10s}" -s "$here/../ranges.lua")
export RANGE_BYTES=16384
[[ -x "$bin" ]] || { echo "bench_oaci_data missing: ninja -C $build bench_oaci_data" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk missing" >&2; exit 1; }
command -v nginx >/dev/null || { echo "nginx missing" >&2; exit 1; }

source "$here/../lib.sh"
rps() { awk '/^Requests\/sec:/ {print $2}' "$1"; }

mkdir -p "$tmp/data" "$tmp/logs"
node "$root/tools/make_bench_archive.mjs" "$tmp/data/world.pmtiles" "${ARCHIVE_MB:-200}"
export ARCHIVE_SIZE="$(stat -c %s "$tmp/data/world.pmtiles")"
cat "$tmp/data/world.pmtiles" >/dev/null  # both servers read from the page cache

# --- Skarvel ---
"$bin" --data "$tmp/data" --port 0 >"$tmp/skarvel.out" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$tmp/skarvel.out" 2>/dev/null && break; sleep 0.05; done
skarvel_port="$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/skarvel.out")"
wait_for_port "$skarvel_port"
wrk "${wrk_args[@]}" "http://127.0.0.1:$skarvel_port/oaci-data/world.pmtiles" >"$tmp/wrk-skarvel.txt"

# --- nginx, same file and ranges ---
nginx_port="${NGINX_PORT:-$((skarvel_port == 18091 ? 18092 : 18091))}"
chmod 755 "$tmp" "$tmp/data"
chmod 644 "$tmp/data/world.pmtiles"
start_static_nginx "$nginx_port" "$tmp/data"
wrk "${wrk_args[@]}" "http://127.0.0.1:$nginx_port/world.pmtiles" >"$tmp/wrk-nginx.txt"

echo "--- skarvel /oaci-data (16 KiB ranges of $ARCHIVE_SIZE bytes) ---"; cat "$tmp/wrk-skarvel.txt"
echo "--- nginx (same file, same ranges) ---"; cat "$tmp/wrk-nginx.txt"
s="$(rps "$tmp/wrk-skarvel.txt")"; n="$(rps "$tmp/wrk-nginx.txt")"
echo "skarvel: $s req/s"
echo "nginx:   $n req/s"
awk -v s="$s" -v n="$n" 'BEGIN { printf "ratio skarvel/nginx: %.2f\n", s / n }'
