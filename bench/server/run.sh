#!/usr/bin/env bash
# Requests per second of the local server against nginx serving a file of the same size,
# both on loopback, measured with the same wrk run.
#   bench/server/run.sh [build-dir]      (default: build)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
bin="$build/bench/server/bench_server"
wrk_args=(-t4 -c64 -d"${DURATION:-10s}")
[[ -x "$bin" ]] || { echo "bench_server missing: ninja -C $build bench_server" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk missing" >&2; exit 1; }
command -v nginx >/dev/null || { echo "nginx missing" >&2; exit 1; }

tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

wait_for_port() {  # port
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

rps() { awk '/^Requests\/sec:/ {print $2}' "$1"; }

# --- Skarvel ---
"$bin" --port 0 >"$tmp/skarvel.out" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$tmp/skarvel.out" 2>/dev/null && break; sleep 0.05; done
skarvel_port="$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/skarvel.out")"
wait_for_port "$skarvel_port"
wrk "${wrk_args[@]}" "http://127.0.0.1:$skarvel_port/small" -H "Host: 127.0.0.1:$skarvel_port" \
  >"$tmp/wrk-skarvel.txt"

# --- nginx, same body size, on another free loopback port ---
nginx_port="${NGINX_PORT:-$((skarvel_port == 18089 ? 18090 : 18089))}"
mkdir -p "$tmp/www" "$tmp/logs"
head -c 128 /dev/zero | tr '\0' x >"$tmp/www/small"
chmod 755 "$tmp" "$tmp/www"
chmod 644 "$tmp/www/small"
cat >"$tmp/nginx.conf" <<CONF
daemon off;
worker_processes auto;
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
nginx -p "$tmp" -c "$tmp/nginx.conf" -e "$tmp/logs/error.log" &
pids+=($!)
wait_for_port "$nginx_port"
wrk "${wrk_args[@]}" "http://127.0.0.1:$nginx_port/small" >"$tmp/wrk-nginx.txt"

echo "--- skarvel local server (GET /small, 128 B) ---"; cat "$tmp/wrk-skarvel.txt"
echo "--- nginx (static file, 128 B) ---"; cat "$tmp/wrk-nginx.txt"
s="$(rps "$tmp/wrk-skarvel.txt")"; n="$(rps "$tmp/wrk-nginx.txt")"
echo "skarvel: $s req/s"
echo "nginx:   $n req/s"
awk -v s="$s" -v n="$n" 'BEGIN { printf "ratio skarvel/nginx: %.2f\n", s / n }'
