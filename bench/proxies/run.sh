#!/usr/bin/env bash
# Throughput of the /sat tile relay against a fake imagery service answering a 20 KB tile
# from memory, in one run with nginx relaying to the same fake (proxy_pass, upstream
# keep-alive, 2 workers) and wrk straight at the fake.
#   bench/proxies/run.sh [build-dir]      (default: build)
# Environment: DURATION (wrk run, default 10s), CORES (a taskset list such as 0,1: every
# process of the run, wrk included, is pinned to it; default: no pinning).
# Loopback only; run it inside a private network namespace when other work shares the host:
#   unshare -n sh -c 'ip link set lo up && bench/proxies/run.sh'
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
bin="$build/bench/proxies/bench_proxies"
wrk_args=(-t4 -c64 -d"${DURATION:-10s}" --latency)
tile_path="/ArcGIS/rest/services/World_Imagery/MapServer/tile/3/2/5"
[[ -x "$bin" ]] || { echo "bench_proxies missing: ninja -C $build bench_proxies" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk missing" >&2; exit 1; }
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
[[ -x "$nginx_bin" ]] || { echo "nginx missing (Debian package nginx-light)" >&2; exit 1; }

pin=()
[[ -n "${CORES:-}" ]] && pin=(taskset -c "$CORES")

tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

"${pin[@]}" "$bin" --port 0 >"$tmp/bench.out" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$tmp/bench.out" 2>/dev/null && break; sleep 0.05; done
proxy_port="$(sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/bench.out")"
fake_port="$(sed -n 's/.*upstream http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/bench.out")"
[[ -n "$proxy_port" && -n "$fake_port" ]] || { echo "bench_proxies did not start" >&2; exit 1; }

# A free loopback port for nginx (it cannot report one it picked itself).
nginx_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
mkdir -p "$tmp/nginx"
cat >"$tmp/nginx/nginx.conf" <<EOF
worker_processes 2;
daemon off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  upstream fake { server 127.0.0.1:$fake_port; keepalive 64; }
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      proxy_pass http://fake;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }
  }
}
EOF
"${pin[@]}" "$nginx_bin" -p "$tmp/nginx" -e "$tmp/nginx/error.log" -c "$tmp/nginx/nginx.conf" &
pids+=($!)
for _ in $(seq 100); do
  curl -s -o /dev/null --noproxy '*' "http://127.0.0.1:$nginx_port$tile_path" && break
  sleep 0.05
done

nginx_master="${pids[1]}"
# CPU time (clock ticks) used so far by the given processes: on a loaded machine the CPU a
# request costs is steadier than the request rate.
ticks() { for p in "$@"; do awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0; done | awk '{s += $1} END {print s + 0}'; }
nginx_workers() { ps -o pid= --ppid "$nginx_master" | tr -d ' '; }
# run NAME URL: wrk at URL; records the CPU ticks of the bench process and of nginx's workers.
run() {
  local b0 n0 b1 n1
  b0="$(ticks "${pids[0]}")"; n0="$(ticks $(nginx_workers))"
  "${pin[@]}" wrk "${wrk_args[@]}" "$2" >"$tmp/wrk-$1.txt"
  b1="$(ticks "${pids[0]}")"; n1="$(ticks $(nginx_workers))"
  echo "$((b1 - b0)) $((n1 - n0))" >"$tmp/cpu-$1.txt"
}
run relay "http://127.0.0.1:$proxy_port/sat/3/2/5"
run nginx "http://127.0.0.1:$nginx_port$tile_path"
run fake "http://127.0.0.1:$fake_port$tile_path"

echo "cores: ${CORES:-all ($(nproc))}; load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "--- through the relay (GET /sat/3/2/5, 20 KB) ---"; cat "$tmp/wrk-relay.txt"
echo "--- through nginx (proxy_pass, keepalive 64, 2 workers) ---"; cat "$tmp/wrk-nginx.txt"
echo "--- fake imagery service directly (20 KB) ---"; cat "$tmp/wrk-fake.txt"
rps() { awk '/^Requests\/sec:/ {print $2}' "$1"; }
p99() { awk '$1 == "99%" {print $2}' "$1"; }
errors() { awk '/Non-2xx|Socket errors/ {print}' "$1"; }
r="$(rps "$tmp/wrk-relay.txt")"; n="$(rps "$tmp/wrk-nginx.txt")"; f="$(rps "$tmp/wrk-fake.txt")"
printf '%-8s %12s req/s   p99 %s\n' relay "$r" "$(p99 "$tmp/wrk-relay.txt")"
printf '%-8s %12s req/s   p99 %s\n' nginx "$n" "$(p99 "$tmp/wrk-nginx.txt")"
printf '%-8s %12s req/s   p99 %s\n' direct "$f" "$(p99 "$tmp/wrk-fake.txt")"
for name in relay nginx fake; do
  e="$(errors "$tmp/wrk-$name.txt")"; [[ -z "$e" ]] || echo "$name: $e"
done
awk -v r="$r" -v n="$n" -v f="$f" 'BEGIN { printf "relay/nginx: %.2f   relay/direct: %.2f\n", r / n, r / f }'
# CPU per request, in microseconds: the fake's share (measured alone) is taken out of the
# relay's process (the fake runs inside it) and added to nginx's workers.
count() { awk '/requests in/ {print $1}' "$tmp/wrk-$1.txt"; }
hz="$(getconf CLK_TCK)"
read -r rb _ <"$tmp/cpu-relay.txt"; read -r nb nw <"$tmp/cpu-nginx.txt"; read -r fb _ <"$tmp/cpu-fake.txt"
awk -v hz="$hz" -v rb="$rb" -v nb="$nb" -v nw="$nw" -v fb="$fb" \
    -v rc="$(count relay)" -v nc="$(count nginx)" -v fc="$(count fake)" 'BEGIN {
  us = 1e6 / hz; fake = fb * us / fc
  printf "CPU per request: fake %.1f us; relay %.1f us (fake taken out); nginx %.1f us (workers only)\n",
         fake, rb * us / rc - fake, nw * us / nc
}'
