#!/usr/bin/env bash
# Staging a 20 MB PDF on the local server of the test host (hyperfine, curl); a plain GET
# of a tiny answer gives the cost of curl and a connection alone.
#   bench/pdf_staging/run.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
if [ -z "${SKARVEL_BENCH_NETNS:-}" ]; then
  export SKARVEL_BENCH_NETNS=1
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$0" "$build"
fi
work=$(mktemp -d)
trap 'kill "$host" 2>/dev/null; rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
{ printf '%%PDF-1.7\n'; head -c 20000000 /dev/urandom; } > "$work/doc.pdf"
"$build/skarvel-testhost" --port 0 --server-port 14300 > "$work/host.log" 2>&1 &
host=$!
for _ in $(seq 100); do grep -q "testhost ready" "$work/host.log" && break; sleep 0.1; done
hyperfine --warmup 2 --runs 20 \
  "curl -sS -o /dev/null --data-binary @$work/doc.pdf -H 'Content-Type: application/pdf' http://127.0.0.1:14300/pdf-staging" \
  "curl -sS -o /dev/null -X OPTIONS http://127.0.0.1:14300/pdf-staging"
