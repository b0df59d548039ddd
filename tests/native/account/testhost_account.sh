#!/usr/bin/env bash
# Through the test host, with a backend address where nothing listens: the account status is
# answered offline, a sign-in fails "offline" without the password in its message, sign-out
# without an account still answers the signed-out status, and the token key file is private.
# Usage: testhost_account.sh <path to skarvel-testhost>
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
echo '{"convexUrl":"  http://127.0.0.1:9/  "}' >"$tmp/endpoints.json"

# The files exist before the host starts: the loop below may read them before the host's
# redirections are made.
: >"$tmp/out"; : >"$tmp/err"
XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run" \
  "$host" --port 0 --server-port 0 --endpoints "$tmp/endpoints.json" >"$tmp/out" 2>"$tmp/err" &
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
call() { curl --noproxy '*' -sS --max-time 30 -X POST -H 'Content-Type: application/json' --data "$2" "$base/__ipc/$1"; }
expect() {  # label, got, expected
  if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: expected $3, got $2"; failures=$((failures + 1)); fi
}

signed_out='{"ok":{"configured":true,"signedIn":false,"email":null,"role":null,"lastOnlineMs":null,"verificationRequired":false}}'
expect account_status "$(call account_status '{}')" "$signed_out"
got=$(call account_sign_in '{"email":"a@b.fr","password":"pw-Secret-42"}')
case "$got" in
  '{"err":{"code":"offline","message":"appel auth:signIn: '*) echo "ok   account_sign_in offline" ;;
  *) echo "FAIL account_sign_in: $got"; failures=$((failures + 1)) ;;
esac
if grep -q "pw-Secret-42" <<<"$got$(cat "$tmp/out" "$tmp/err")"; then
  echo "FAIL the password appears in an answer or a log line"; failures=$((failures + 1))
fi
expect account_refresh "$(call account_refresh '{}')" \
  '{"err":{"code":"signedOut","message":"Aucun compte connecté sur cette installation"}}'
expect sync_status "$(call sync_status '{}')" \
  '{"ok":{"pushed":0,"pulled":0,"deletionsSent":0,"conflicts":0,"pending":0,"lastOnlineMs":null}}'
expect sync_now "$(call sync_now '{}')" \
  '{"err":{"code":"signedOut","message":"Aucun compte connecté sur cette installation"}}'
expect account_sign_out "$(call account_sign_out '{"force":null}')" "$signed_out"

key="$tmp/config/fr.skarvel.vfr/session.key"
if [ "$(stat -c '%a %s' "$key" 2>/dev/null)" = "600 32" ]; then echo "ok   session key 0600"; else
  echo "FAIL session key: $(stat -c '%a %s' "$key" 2>&1)"; failures=$((failures + 1)); fi
[ "$failures" -eq 0 ]
