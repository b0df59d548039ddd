#!/usr/bin/env bash
# Through the test host: db_put_navigation then db_get_navigations, and the error answer of a
# navigation without id. Usage: testhost_db.sh <path to skarvel-testhost>
set -euo pipefail
host="$1"
tmp=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -m 700 "$tmp/run"

# Bad option values: a clear message and status 2, never an uncaught exception.
for args in "--port abc" "--port 65536" "--server-port -1" "--port 99999999999999999999" "--port" "--bogus 1"; do
  set +e
  # shellcheck disable=SC2086
  "$host" $args >"$tmp/opt.out" 2>"$tmp/opt.err"
  rc=$?
  set -e
  if [ "$rc" -ne 2 ] || ! grep -qE "valeur invalide pour|option sans valeur|option inconnue" "$tmp/opt.err"; then
    echo "FAIL options '$args': status $rc, $(head -2 "$tmp/opt.err")"
    exit 1
  fi
done
echo "ok   bad option values refused"

# The files exist before the host starts: the loop below may read them before the host's
# redirections are made.
: >"$tmp/out"; : >"$tmp/err"
XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run" \
  "$host" --port 0 --server-port 0 >"$tmp/out" 2>"$tmp/err" &
pid=$!

base=""
for _ in $(seq 1 200); do
  base=$(sed -n 's/^testhost ready on \(http:\/\/127\.0\.0\.1:[0-9]*\)$/\1/p' "$tmp/out")
  [ -n "$base" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "testhost ended early:"; cat "$tmp/err"; exit 1; }
  sleep 0.1
done
[ -n "$base" ] || { echo "testhost not ready"; cat "$tmp/err"; exit 1; }

failures=0
ipc() {  # command, JSON arguments, expected answer
  local got
  got=$(curl --noproxy '*' -sS --max-time 10 -X POST -H 'Content-Type: application/json' --data "$2" "$base/__ipc/$1")
  if [ "$got" = "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1: expected $3, got $got"
    failures=$((failures + 1))
  fi
}

ipc db_put_navigation '{"nav":{"name":"Essai","id":"nav-e2e","legs":[{"to":"LFBO","distanceNm":12.5}]}}' '{"ok":null}'
ipc db_get_navigations '{}' '{"ok":[{"id":"nav-e2e","legs":[{"distanceNm":12.5,"to":"LFBO"}],"name":"Essai"}]}'
ipc db_put_navigation '{"nav":{"name":"sans id"}}' '{"err":"navigation sans id"}'
ipc db_get_navigations '{}' '{"ok":[{"id":"nav-e2e","legs":[{"distanceNm":12.5,"to":"LFBO"}],"name":"Essai"}]}'

[ -f "$tmp/data/fr.skarvel.vfr/skarvel.sqlite" ] || { echo "FAIL no skarvel.sqlite in the data folder"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ]
