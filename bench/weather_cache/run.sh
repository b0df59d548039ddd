#!/usr/bin/env bash
# /weather-cache byte-range reads: 64 KiB at random offsets of a cached 100 MB PMTiles archive
# (generated here, not committed), 64 connections with wrk, against nginx serving the same file
# with the same ranges in the same run. nginx is also the distribution the cache is filled from.
#   bench/weather_cache/run.sh [build-dir]     (DURATION=10s, ROUNDS=3, ARCHIVE_MB=100)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
build="${1:-$root/build}"
bin="$build/bench/weather_cache/bench_weather_cache"
wrk_args=(-t4 -c64 -d"${DURATION:-10s}" -s "$here/../ranges.lua")
export RANGE_BYTES=65536
[[ -x "$bin" ]] || { echo "bench_weather_cache missing: ninja -C $build bench_weather_cache" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk missing" >&2; exit 1; }
command -v nginx >/dev/null || { echo "nginx missing" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl missing" >&2; exit 1; }

source "$here/../lib.sh"
rps() { awk '/^Requests\/sec:/ {print $2}' "$1"; }

key=runs/bench/cloud.pmtiles
mkdir -p "$tmp/dist/weather/v1/runs/bench" "$tmp/cache" "$tmp/logs"
archive="$tmp/dist/weather/v1/$key"
node "$root/tools/make_bench_archive.mjs" "$archive" "${ARCHIVE_MB:-100}"
export ARCHIVE_SIZE="$(stat -c %s "$archive")"

# --- nginx: the distribution, and the comparison ---
nginx_port="${NGINX_PORT:-18093}"
chmod 755 "$tmp" "$tmp/dist" "$tmp/dist/weather" "$tmp/dist/weather/v1" "$tmp/dist/weather/v1/runs" \
  "$tmp/dist/weather/v1/runs/bench"
chmod 644 "$archive"
start_static_nginx "$nginx_port" "$tmp/dist"

# --- Skarvel, its cache filled once through the route ---
"$bin" --cache "$tmp/cache" --distribution "http://127.0.0.1:$nginx_port" --port 0 >"$tmp/skarvel.out" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$tmp/skarvel.out" 2>/dev/null && break; sleep 0.05; done
skarvel_port="$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/skarvel.out")"
wait_for_port "$skarvel_port"
fill_s=$( { /usr/bin/time -f %e curl -sf -o "$tmp/whole.pmtiles" "http://127.0.0.1:$skarvel_port/weather-cache/$key"; } 2>&1 )
cmp -s "$tmp/whole.pmtiles" "$archive" || { echo "the filled archive differs from the distribution's" >&2; exit 1; }
rm -f "$tmp/whole.pmtiles"
cat "$archive" "$tmp/cache/$key.bin" >/dev/null  # both servers read from the page cache

# Rounds taken in turn, so that a change of the machine's load weighs on both servers alike.
rounds="${ROUNDS:-3}"
for r in $(seq "$rounds"); do
  wrk "${wrk_args[@]}" "http://127.0.0.1:$skarvel_port/weather-cache/$key" >"$tmp/wrk-skarvel-$r.txt"
  wrk "${wrk_args[@]}" "http://127.0.0.1:$nginx_port/weather/v1/$key" >"$tmp/wrk-nginx-$r.txt"
done
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "--- fill of $ARCHIVE_SIZE bytes through /weather-cache (one request to nginx): ${fill_s} s ---"
echo "--- skarvel /weather-cache (64 KiB ranges of $ARCHIVE_SIZE bytes, cached), last round ---"
cat "$tmp/wrk-skarvel-$rounds.txt"
echo "--- nginx (same file, same ranges), last round ---"; cat "$tmp/wrk-nginx-$rounds.txt"
for r in $(seq "$rounds"); do
  echo "round $r: skarvel $(rps "$tmp/wrk-skarvel-$r.txt") req/s, nginx $(rps "$tmp/wrk-nginx-$r.txt") req/s"
done
s="$(for r in $(seq "$rounds"); do rps "$tmp/wrk-skarvel-$r.txt"; done | median)"
n="$(for r in $(seq "$rounds"); do rps "$tmp/wrk-nginx-$r.txt"; done | median)"
echo "skarvel (median): $s req/s"
echo "nginx (median):   $n req/s"
awk -v s="$s" -v n="$n" 'BEGIN { printf "ratio skarvel/nginx: %.2f\n", s / n }'
