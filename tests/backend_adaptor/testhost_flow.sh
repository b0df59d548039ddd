#!/usr/bin/env bash
# The program's account, sync and issue-report commands against the real backend functions
# (backend/convex under convex-test, served on loopback by server.mjs), through two test hosts
# with their own data folders: sign up, verify with the e-mailed code, push a navigation from
# the first, sign in and pull it on the second, delete it there, see the deletion reach the
# first, file a report, sign out.
# Usage: testhost_flow.sh <path to skarvel-testhost>
set -euo pipefail
host="$1"
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

wait_ready() {  # file, pattern, pid
  local url=""
  for _ in $(seq 1 300); do
    url=$(sed -n "s/^$2 \(http:\/\/127\.0\.0\.1:[0-9]*\)$/\1/p" "$1")
    [ -n "$url" ] && { echo "$url"; return; }
    kill -0 "$3" 2>/dev/null || break
    sleep 0.1
  done
  echo "not ready: $1" >&2; cat "$1" "$1.err" >&2 || true; return 1
}

node "$here/server.mjs" >"$tmp/adaptor" 2>"$tmp/adaptor.err" &
pids+=($!)
backend=$(wait_ready "$tmp/adaptor" "adaptor ready on" "${pids[-1]}")
printf '{"convexUrl":"%s","convexSiteUrl":"%s"}\n' "$backend" "$backend" >"$tmp/endpoints.json"

# Started in this shell (not in a command substitution) so that cleanup knows its pid; the
# host's address in $started.
start_host() {  # name
  mkdir -p "$tmp/$1" && mkdir -m 700 "$tmp/$1/run"
  XDG_DATA_HOME="$tmp/$1/data" XDG_CACHE_HOME="$tmp/$1/cache" XDG_CONFIG_HOME="$tmp/$1/config" \
    XDG_RUNTIME_DIR="$tmp/$1/run" "$host" --port 0 --server-port 0 --endpoints "$tmp/endpoints.json" \
    >"$tmp/$1/out" 2>"$tmp/$1/out.err" &
  pids+=($!)
  started=$(wait_ready "$tmp/$1/out" "testhost ready on" "${pids[-1]}")
}
start_host first
first=$started
start_host second
second=$started

failures=0
call() { curl --noproxy '*' -sS --max-time 60 -X POST -H 'Content-Type: application/json' --data "$3" "$1/__ipc/$2"; }
field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1]); [v:=v[k] if not isinstance(v,list) else v[int(k)] for k in sys.argv[2].split(".") if k]; print(json.dumps(v, separators=(",", ":"), ensure_ascii=False))' "$1" "$2"; }
expect() {  # label, got, expected
  if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: expected $3, got $2"; failures=$((failures + 1)); fi
}

email="pilote@aeroclub.test"
secret="motdepasse-42"
got=$(call "$first" account_sign_up "{\"email\":\"$email\",\"password\":\"$secret\"}")
expect "sign-up asks for the code" "$(field "$got" ok.verificationRequired)" true
code=$(curl --noproxy '*' -sS "$backend/__mail" | python3 -c 'import json,sys; print(json.load(sys.stdin)[-1]["code"])')
got=$(call "$first" account_verify_email "{\"email\":\"$email\",\"code\":\"00000000\"}")
expect "a wrong code" "$(field "$got" err.code)" '"invalidCode"'
got=$(call "$first" account_verify_email "{\"email\":\"$email\",\"code\":\"$code\"}")
expect "verification signs in" "$(field "$got" ok.signedIn)" true
expect "the address comes from users:me" "$(field "$got" ok.email)" "\"$email\""
got=$(call "$first" account_sign_in "{\"email\":\"$email\",\"password\":\"pas-le-bon\"}")
expect "a wrong password" "$(field "$got" err.code)" '"invalidCredentials"'

nav='{"id":"nav-e2e-1","name":"Pontoise – Beauvais","date":"2026-06-01","sortOrder":1,"legs":[{"from":"LFPT","to":"LFOB"}]}'
call "$first" db_put_navigation "{\"nav\":$nav}" >/dev/null
got=$(call "$first" sync_now '{}')
expect "the first installation pushes its navigation" "$(field "$got" ok.pushed)" 1
expect "nothing left to send" "$(field "$got" ok.pending)" 0

got=$(call "$second" account_sign_in "{\"email\":\"$email\",\"password\":\"$secret\"}")
expect "the second installation signs in" "$(field "$got" ok.signedIn)" true
got=$(call "$second" sync_now '{}')
expect "the second pulls it" "$(field "$got" ok.pulled)" 1
got=$(call "$second" db_get_navigations '{}')
expect "the navigation arrived whole" "$(python3 -c 'import json,sys; n=[x for x in json.loads(sys.argv[1])["ok"] if x.get("id")=="nav-e2e-1"]; print(n[0]["name"] if n else "", n[0].get("legs") if n else "")' "$got")" \
  "Pontoise – Beauvais [{'from': 'LFPT', 'to': 'LFOB'}]"

call "$second" db_delete_navigation '{"id":"nav-e2e-1"}' >/dev/null
got=$(call "$second" sync_now '{}')
expect "the deletion is sent" "$(field "$got" ok.deletionsSent)" 1
got=$(call "$first" sync_now '{}')
expect "the first applies the deletion" "$(field "$got" ok.pulled)" 1
got=$(call "$first" db_get_navigations '{}')
expect "the navigation is gone from the first" "$(python3 -c 'import json,sys; print(any(x.get("id")=="nav-e2e-1" for x in json.loads(sys.argv[1])["ok"]))' "$got")" False

mode=$(field "$(call "$first" github_issue_report_status '{}')" ok.mode)
if [ "$mode" = '"convex"' ]; then
  got=$(call "$first" submit_issue_report \
    '{"report":{"kind":"bug","title":"Essai","description":"Rapport de bout en bout","include_screenshot":false,"context":{"v":1}}}')
  case "$(field "$got" ok.issue_url)" in
    "\"$backend/issues/report/"*) echo "ok   the report is filed through the relay" ;;
    *) echo "FAIL submit_issue_report: $got"; failures=$((failures + 1)) ;;
  esac
else
  echo "skip the relay: this build files reports directly ($mode)"
fi

# The reset on the second installation closes every other session of the account.
last_code() { curl --noproxy '*' -sS "$backend/__mail" | python3 -c 'import json,sys; print(json.load(sys.stdin)[-1]["code"])'; }
expect "a reset code is asked" "$(field "$(call "$second" account_request_password_reset "{\"email\":\"$email\"}")" ok)" true
got=$(call "$second" account_reset_password "{\"email\":\"$email\",\"code\":\"$(last_code)\",\"newPassword\":\"nouveau-mdp-42\"}")
expect "the reset signs the second in" "$(field "$got" ok.signedIn)" true
expect "its session renews" "$(field "$(call "$second" account_refresh '{}')" ok.signedIn)" true
got=$(call "$first" sync_now '{}')
expect "the first installation's session is closed" "$(field "$got" err.code)" '"unauthenticated"'
got=$(call "$second" account_sign_in "{\"email\":\"$email\",\"password\":\"$secret\"}")
expect "the old password no longer signs in" "$(field "$got" err.code)" '"invalidCredentials"'

signed_out='{"configured":true,"signedIn":false,"email":null,"role":null,"lastOnlineMs":null,"verificationRequired":false}'
expect "the first signs out" "$(field "$(call "$first" account_sign_out '{}')" ok)" "$signed_out"
expect "its status stays signed out" "$(field "$(call "$first" account_status '{}')" ok.signedIn)" false
expect "the second signs out" "$(field "$(call "$second" account_sign_out '{}')" ok)" "$signed_out"
got=$(call "$second" sync_now '{}')
expect "no sync once signed out" "$(field "$got" err.code)" '"signedOut"'

if grep -q "$secret" "$tmp/first/out" "$tmp/first/out.err" "$tmp/second/out" "$tmp/second/out.err"; then
  echo "FAIL the password appears in a log"; failures=$((failures + 1))
fi
if [ "$failures" -ne 0 ]; then echo "--- adaptor log"; tail -30 "$tmp/adaptor.err"; fi
[ "$failures" -eq 0 ]
