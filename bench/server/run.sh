#!/usr/bin/env bash
# Requests per second and p99 latency of the local server against nginx serving a file of the
# same size, both on loopback, with as many nginx workers as the server has runtime threads,
# measured back to back with the same wrk run, RUNS rounds in turn (default 3), medians.
#   bench/server/run.sh [build-dir]      (default: build)
# Environment: CPUS=0,1 pins both servers to those cores (taskset); DURATION (default 10s);
# CONNECTIONS (default 64); WRK_THREADS (default 4); OTHER_BUILD=dir adds that build's
# bench_server (an older version, say) to each round, on the same cores.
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

# --- the other build's server, when asked ---
other_pid=""
if [[ -n "${OTHER_BUILD:-}" ]]; then
  "${pin[@]}" "$OTHER_BUILD/bench/server/bench_server" --port 0 >"$tmp/other.out" &
  other_pid=$!
  pids+=($other_pid)
  for _ in $(seq 100); do grep -q listening "$tmp/other.out" 2>/dev/null && break; sleep 0.05; done
  other_port="$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/other.out")"
  wait_for_port "$other_port"
fi

runs="${RUNS:-3}"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)  cpus: ${CPUS:-all}  threads/workers: ${threads:-?}  rounds: $runs"
# bench NAME PID URL [HOST]: one wrk run, its CPU per request kept beside it.
bench() {
  local a b
  a="$(cpu_ticks "$2")"
  wrk "${wrk_args[@]}" "$3" ${4:+-H "Host: $4"} >"$tmp/wrk-$1.txt"
  b="$(cpu_ticks "$2")"
  cpu_per_request "$a" "$b" "$tmp/wrk-$1.txt" >"$tmp/cpu-$1.txt"
}
for ((k = 1; k <= runs; k++)); do
  bench "skarvel-$k" "$skarvel_pid" "http://127.0.0.1:$skarvel_port/small" "127.0.0.1:$skarvel_port"
  bench "nginx-$k" "$nginx_pid" "http://127.0.0.1:$nginx_port/small"
  [[ -n "$other_pid" ]] && bench "other-$k" "$other_pid" "http://127.0.0.1:$other_port/small" "127.0.0.1:$other_port"
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
cp "$tmp/wrk-skarvel-$runs.txt" "$tmp/wrk-skarvel.txt"; cp "$tmp/wrk-nginx-$runs.txt" "$tmp/wrk-nginx.txt"

echo "--- skarvel local server (GET /small, 128 B; last round) ---"; cat "$tmp/wrk-skarvel.txt"
echo "--- nginx (static file, 128 B; last round) ---"; cat "$tmp/wrk-nginx.txt"
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
line() {
  local k all=""
  for ((k = 1; k <= runs; k++)); do all+="$(rps "$tmp/wrk-$1-$k.txt") "; done
  local m cpu
  m="$(tr ' ' '\n' <<<"$all" | grep . | median)"
  cpu="$(for ((k = 1; k <= runs; k++)); do cat "$tmp/cpu-$1-$k.txt"; echo; done | grep . | median)"
  echo "$m" >"$tmp/median-$1"
  echo "$2 $m req/s (median; rounds ${all% })  p99 $(p99 "$tmp/wrk-$1-$runs.txt") (last)  cpu $cpu us/req"
}
line skarvel "skarvel:"
line nginx "nginx:  "
[[ -n "$other_pid" ]] && line other "other:  "
s="$(cat "$tmp/median-skarvel")"; n="$(cat "$tmp/median-nginx")"
awk -v s="$s" -v n="$n" 'BEGIN { printf "ratio skarvel/nginx: %.2f\n", s / n }'
if [[ -n "$other_pid" ]]; then
  o="$(cat "$tmp/median-other")"
  awk -v s="$s" -v o="$o" -v n="$n" 'BEGIN { printf "ratio other/nginx: %.2f   skarvel/other: %.2f\n", o / n, s / o }'
fi
