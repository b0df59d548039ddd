#!/usr/bin/env bash
# Requests per second and p99 latency of the local server against nginx serving a file of the
# same size, both on loopback, with as many nginx workers as the server has runtime threads,
# measured back to back with the same wrk run.
#   bench/server/run.sh [build-dir]      (default: build)
# Environment: CPUS=0,1 pins both servers to those cores (taskset); DURATION (default 10s);
# CONNECTIONS (default 64); WRK_THREADS (default 4).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
bin="$build/bench/server/bench_server"
wrk_args=(-t"${WRK_THREADS:-4}" -c"${CONNECTIONS:-64}" -d"${DURATION:-10s}" --latency)
[[ -x "$bin" ]] || { echo "bench_server missing: ninja -C $build bench_server" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk missing" >&2; exit 1; }
command -v nginx >/dev/null || { echo "nginx missing" >&2; exit 1; }

pin=()
if [[ -n "${CPUS:-}" ]]; then
  command -v taskset >/dev/null || { echo "taskset missing" >&2; exit 1; }
  pin=(taskset -c "$CPUS")
fi

source "$here/../lib.sh"

rps() { awk '/^Requests\/sec:/ {print $2}' "$1"; }
requests() { awk '/requests in/ {print $1}' "$1"; }
# CPU time (user + system, clock ticks) used so far by the given processes and their children.
cpu_ticks() {
  local all=("$@") p
  for p in "$@"; do all+=($(pgrep -P "$p" || true)); done
  for p in "${all[@]}"; do awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || true; done |
    awk '{s += $1} END {print s + 0}'
}
# Microseconds of server CPU per request: ticks before, ticks after, wrk output.
cpu_per_request() {
  awk -v a="$1" -v b="$2" -v n="$(requests "$3")" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.1f", (b - a) * 1e6 / hz / n }'
}
p99() { awk '$1 == "99%" {print $2}' "$1"; }

# --- Skarvel ---
"${pin[@]}" "$bin" --port 0 >"$tmp/skarvel.out" &
skarvel_pid=$!
pids+=($skarvel_pid)
for _ in $(seq 100); do grep -q listening "$tmp/skarvel.out" 2>/dev/null && break; sleep 0.05; done
skarvel_port="$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/skarvel.out")"
threads="$(sed -n 's/.*(\([0-9]*\) threads).*/\1/p' "$tmp/skarvel.out")"
wait_for_port "$skarvel_port"

# --- nginx, same body size and as many workers, on another free loopback port ---
nginx_port="${NGINX_PORT:-$((skarvel_port == 18089 ? 18090 : 18089))}"
mkdir -p "$tmp/www" "$tmp/logs"
head -c 128 /dev/zero | tr '\0' x >"$tmp/www/small"
chmod 755 "$tmp" "$tmp/www"
chmod 644 "$tmp/www/small"
cat >"$tmp/nginx.conf" <<CONF
daemon off;
worker_processes ${threads:-auto};
pid $tmp/nginx.pid;
error_log $tmp/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  default_type text/plain;
  keepalive_requests 1000000;
  client_body_temp_path $tmp/body;
  proxy_temp_path $tmp/proxy;
  fastcgi_temp_path $tmp/fastcgi;
  uwsgi_temp_path $tmp/uwsgi;
  scgi_temp_path $tmp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $tmp/www;
  }
}
CONF
"${pin[@]}" nginx -p "$tmp" -c "$tmp/nginx.conf" -e "$tmp/logs/error.log" &
nginx_pid=$!
pids+=($nginx_pid)
wait_for_port "$nginx_port"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)  cpus: ${CPUS:-all}  threads/workers: ${threads:-?}"
s0="$(cpu_ticks "$skarvel_pid")"
wrk "${wrk_args[@]}" "http://127.0.0.1:$skarvel_port/small" -H "Host: 127.0.0.1:$skarvel_port" \
  >"$tmp/wrk-skarvel.txt"
s1="$(cpu_ticks "$skarvel_pid")"
n0="$(cpu_ticks "$nginx_pid")"
wrk "${wrk_args[@]}" "http://127.0.0.1:$nginx_port/small" >"$tmp/wrk-nginx.txt"
n1="$(cpu_ticks "$nginx_pid")"
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

echo "--- skarvel local server (GET /small, 128 B) ---"; cat "$tmp/wrk-skarvel.txt"
echo "--- nginx (static file, 128 B) ---"; cat "$tmp/wrk-nginx.txt"
s="$(rps "$tmp/wrk-skarvel.txt")"; n="$(rps "$tmp/wrk-nginx.txt")"
echo "skarvel: $s req/s  p99 $(p99 "$tmp/wrk-skarvel.txt")  cpu $(cpu_per_request "$s0" "$s1" "$tmp/wrk-skarvel.txt") us/req"
echo "nginx:   $n req/s  p99 $(p99 "$tmp/wrk-nginx.txt")  cpu $(cpu_per_request "$n0" "$n1" "$tmp/wrk-nginx.txt") us/req"
awk -v s="$s" -v n="$n" 'BEGIN { printf "ratio skarvel/nginx: %.2f\n", s / n }'
