#!/usr/bin/env bash
# Throughput of the /sat tile relay against fake imagery services answering a 20 KB tile from
# memory, one over plain http and one over https (test certificate), in one run with nginx
# relaying to the same fakes (proxy_pass, upstream keep-alive, TLS sessions reused, 2 workers)
# and wrk straight at each fake (their CPU share is taken out of the relay's process, which runs
# them); 64 connections. RUNS rounds (default 3), the relay and nginx taking turns, medians
# printed with the ratios and the load average.
#   bench/proxies/run.sh [build-dir]      (default: build)
# Environment: DURATION (wrk run, default 10s), RUNS, CORES (a taskset list such as 0,1: every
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
proxy_port="$(sed -n 's/.*proxies listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/bench.out")"
fake_port="$(sed -n 's/.*upstream http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/bench.out")"
for _ in $(seq 100); do grep -q "tls listening" "$tmp/bench.out" 2>/dev/null && break; sleep 0.05; done
tls_proxy_port="$(sed -n 's/.*tls listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/bench.out")"
tls_fake_port="$(sed -n 's/.*upstream https:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/bench.out")"
ca_file="$(sed -n 's/.* ca \(.*\)$/\1/p' "$tmp/bench.out")"
[[ -n "$proxy_port" && -n "$fake_port" && -n "$tls_proxy_port" && -n "$tls_fake_port" ]] ||
  { echo "bench_proxies did not start" >&2; exit 1; }

# A free loopback port for nginx (it cannot report one it picked itself).
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
nginx_port="$(free_port)"
nginx_tls_port="$(free_port)"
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
  upstream fake_tls { server 127.0.0.1:$tls_fake_port; keepalive 64; }
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      proxy_pass http://fake;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }
  }
  server {
    listen 127.0.0.1:$nginx_tls_port;
    location / {
      proxy_pass https://fake_tls;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_ssl_trusted_certificate $ca_file;
      proxy_ssl_verify on;
      proxy_ssl_name localhost;
      proxy_ssl_session_reuse on;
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
curl -sf -o /dev/null --noproxy '*' "http://127.0.0.1:$nginx_tls_port$tile_path" ||
  { echo "nginx does not relay the TLS upstream:" >&2; tail -3 "$tmp/nginx/error.log" >&2; exit 1; }
curl -sf -o /dev/null --noproxy '*' "http://127.0.0.1:$tls_proxy_port/sat/3/2/5" ||
  { echo "the relay does not reach the TLS upstream" >&2; exit 1; }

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
load0="$(cut -d' ' -f1-3 /proc/loadavg)"
runs="${RUNS:-3}"
for ((k = 1; k <= runs; k++)); do
  run "relay-$k" "http://127.0.0.1:$proxy_port/sat/3/2/5"
  run "nginx-$k" "http://127.0.0.1:$nginx_port$tile_path"
  run "relaytls-$k" "http://127.0.0.1:$tls_proxy_port/sat/3/2/5"
  run "nginxtls-$k" "http://127.0.0.1:$nginx_tls_port$tile_path"
done
run fake "http://127.0.0.1:$fake_port$tile_path"
run faketls "https://127.0.0.1:$tls_fake_port$tile_path"
for name in relay nginx relaytls nginxtls; do cp "$tmp/wrk-$name-$runs.txt" "$tmp/wrk-$name.txt"; done

echo "cores: ${CORES:-all ($(nproc))}; load before the run: $load0, after: $(cut -d' ' -f1-3 /proc/loadavg); $runs rounds"
echo "--- through the relay (GET /sat/3/2/5, 20 KB, plain upstream; last round) ---"; cat "$tmp/wrk-relay.txt"
echo "--- through nginx (proxy_pass, keepalive 64, 2 workers; last round) ---"; cat "$tmp/wrk-nginx.txt"
echo "--- through the relay, TLS upstream (last round) ---"; cat "$tmp/wrk-relaytls.txt"
echo "--- through nginx, TLS upstream (proxy_ssl_session_reuse; last round) ---"; cat "$tmp/wrk-nginxtls.txt"
echo "--- fake imagery service directly (20 KB) ---"; cat "$tmp/wrk-fake.txt"
echo "--- TLS fake directly (20 KB) ---"; cat "$tmp/wrk-faketls.txt"
rps() { awk '/^Requests\/sec:/ {print $2}' "$1"; }
p99() { awk '$1 == "99%" {print $2}' "$1"; }
errors() { awk '/Non-2xx|Socket errors/ {print}' "$1"; }
median_rps() { for ((k = 1; k <= runs; k++)); do rps "$tmp/wrk-$1-$k.txt"; done | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
all_rps() { for ((k = 1; k <= runs; k++)); do rps "$tmp/wrk-$1-$k.txt"; done | tr '\n' ' '; }
r="$(median_rps relay)"; n="$(median_rps nginx)"; rt="$(median_rps relaytls)"; nt="$(median_rps nginxtls)"; f="$(rps "$tmp/wrk-fake.txt")"
printf '%-9s %12s req/s (median; rounds %s)  p99 %s\n' relay "$r" "$(all_rps relay)" "$(p99 "$tmp/wrk-relay.txt")"
printf '%-9s %12s req/s (median; rounds %s)  p99 %s\n' nginx "$n" "$(all_rps nginx)" "$(p99 "$tmp/wrk-nginx.txt")"
printf '%-9s %12s req/s (median; rounds %s)  p99 %s\n' relay-tls "$rt" "$(all_rps relaytls)" "$(p99 "$tmp/wrk-relaytls.txt")"
printf '%-9s %12s req/s (median; rounds %s)  p99 %s\n' nginx-tls "$nt" "$(all_rps nginxtls)" "$(p99 "$tmp/wrk-nginxtls.txt")"
printf '%-9s %12s req/s   p99 %s\n' direct "$f" "$(p99 "$tmp/wrk-fake.txt")"
for name in relay nginx relaytls nginxtls fake faketls; do
  e="$(errors "$tmp/wrk-$name.txt")"; [[ -z "$e" ]] || echo "$name: $e"
done
awk -v r="$r" -v n="$n" -v rt="$rt" -v nt="$nt" -v f="$f" 'BEGIN { printf "relay/nginx: %.2f   relay/nginx over TLS: %.2f   relay/direct: %.2f\n", r / n, rt / nt, r / f }'
# CPU per request, in microseconds: the fake's share (measured alone) is taken out of the
# relay's process (the fakes run inside it) and added to nginx's workers (plain upstream).
count() { awk '/requests in/ {print $1}' "$tmp/wrk-$1.txt"; }
hz="$(getconf CLK_TCK)"
cp "$tmp/cpu-relay-$runs.txt" "$tmp/cpu-relay.txt"; cp "$tmp/cpu-nginx-$runs.txt" "$tmp/cpu-nginx.txt"
read -r rb _ <"$tmp/cpu-relay.txt"; read -r nb nw <"$tmp/cpu-nginx.txt"; read -r fb _ <"$tmp/cpu-fake.txt"
awk -v hz="$hz" -v rb="$rb" -v nb="$nb" -v nw="$nw" -v fb="$fb" \
    -v rc="$(count relay)" -v nc="$(count nginx)" -v fc="$(count fake)" 'BEGIN {
  us = 1e6 / hz; fake = fb * us / fc
  printf "CPU per request: fake %.1f us; relay %.1f us (fake taken out); nginx %.1f us (workers only)\n",
         fake, rb * us / rc - fake, nw * us / nc
}'
# Over TLS the same, with the TLS fake's share (measured alone, wrk doing TLS with it).
read -r tb _ <"$tmp/cpu-relaytls-$runs.txt"; read -r _ tw <"$tmp/cpu-nginxtls-$runs.txt"; read -r ftb _ <"$tmp/cpu-faketls.txt"
awk -v hz="$hz" -v tb="$tb" -v tw="$tw" -v ftb="$ftb" -v tc="$(count relaytls)" -v nc="$(count nginxtls)" \
    -v fc="$(count faketls)" 'BEGIN {
  us = 1e6 / hz; fake = ftb * us / fc
  printf "CPU per request over TLS: TLS fake %.1f us; relay %.1f us (fake taken out); nginx %.1f us (workers only)\n",
         fake, tb * us / tc - fake, tw * us / nc
}'
