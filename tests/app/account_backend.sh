#!/usr/bin/env bash
# app-suite
# Le compte dans le programme réel contre les vraies fonctions du serveur de comptes
# (backend/convex sous convex-test, servies en local par tests/backend_adaptor) : création du
# compte par l'écran de compte, code reçu par courriel saisi dans l'écran, démarrage de
# l'application, envoi d'une navigation par la synchronisation, déconnexion.
# Captures dans $SKARVEL_APP_ARTIFACTS (par défaut un dossier temporaire).
#   tests/app/account_backend.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
BIN="${SKARVEL_BIN:-$build/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=account_backend
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh

if [ ! -d backend/node_modules/convex-test ]; then
  echo "$NAME: paquets du serveur de comptes absents (scripts/setup)"
  check "les paquets du serveur de comptes sont installés" false
  finish
fi
ADAPTOR="$(pwd)/tests/backend_adaptor/server.mjs"
trap 'cleanup; a=$(cat "$work/adaptor.pid" 2>/dev/null || true); [ -n "$a" ] && kill "$a" 2>/dev/null || true' EXIT

# Le programme et le serveur dans le même espace réseau (bouclage seul) : le serveur écrit son
# adresse, le programme la lit dans son fichier d'adresses de services.
log="$art/skarvel.log"
rm -f "$PROBE_SOCKET"
WORK="$work" ADAPTOR="$ADAPTOR" SKARVEL_PROBE_SOCKET="$PROBE_SOCKET" unshare -rn sh -c '
  ip link set lo up 2>/dev/null
  node "$ADAPTOR" --mail-file "$WORK/mail.jsonl" >"$WORK/adaptor.out" 2>"$WORK/adaptor.err" &
  echo $! >"$WORK/adaptor.pid"
  i=0
  while ! grep -q "^adaptor ready on " "$WORK/adaptor.out" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
  url=$(sed -n "s/^adaptor ready on \(.*\)$/\1/p" "$WORK/adaptor.out")
  printf "{\"convexUrl\": \"%s\", \"convexSiteUrl\": \"%s\"}\n" "$url" "$url" >"$WORK/endpoints.json"
  SKARVEL_PROBE_ENDPOINTS="$WORK/endpoints.json" exec "$0"' "$PROBE_BIN" >"$log" 2>&1 &
pid=$!

wid=$(visible_window '^Skarvel$' 60 || true)
check "la fenêtre principale est montrée" test -n "$wid"
[ -n "$wid" ] || { cat "$log" "$work/adaptor.err" 2>/dev/null; finish; }
deadline=$((SECONDS + 60))
while [ ! -S "$PROBE_SOCKET" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done

expect_eq() { # expect_eq <libellé> <attendu JSON> <corps>
  local got
  got=$(probe_eval "$3" 2>&1 || true)
  check "$1 (lu : ${got:0:300})" test "$got" = "$2"
}

email="pilote@aeroclub.test"
check "l'écran de compte bloque le démarrage" probe_quiet_wait 60 \
  "const o = document.getElementById('account-overlay'); return !!(o && o.offsetParent !== null || o && getComputedStyle(o).display !== 'none')"
probe_eval "document.getElementById('account-alt').click(); return true" >/dev/null
probe_eval "
  document.getElementById('account-email').value = '$email';
  document.getElementById('account-password').value = 'motdepasse-42';
  document.getElementById('account-submit').click();
  return true" >/dev/null
check "la création demande le code reçu par courriel" probe_quiet_wait 30 \
  "const f = document.getElementById('account-code-field'); return !!(f && f.offsetParent)"
expect_eq "l'avis nomme l'adresse saisie" "\"Un code à 8 chiffres a été envoyé à $email. Il reste valable une heure.\"" \
  "return document.getElementById('account-notice').textContent"
probe_shot "$art/account-verify.png"
code=""
for _ in $(seq 1 50); do
  code=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).read().splitlines()[-1])["code"])' "$work/mail.jsonl" 2>/dev/null || true)
  [ -n "$code" ] && break
  sleep 0.1
done
check "le serveur a envoyé un code à 8 chiffres" bash -c "[[ '$code' =~ ^[0-9]{8}$ ]]"

# Un code faux : la phrase de l'écran, l'écran reste.
probe_eval "document.getElementById('account-code').value = '00000000'; document.getElementById('account-submit').click(); return true" >/dev/null
expect_eq "un code faux est refusé en une phrase" '"Code incorrect ou expiré."' \
  "for (let i = 0; i < 100 && !document.getElementById('account-error').textContent; i++) await new Promise((r) => setTimeout(r, 100));
   return document.getElementById('account-error').textContent"
probe_eval "document.getElementById('account-code').value = '$code'; document.getElementById('account-submit').click(); return true" >/dev/null

check "le bon code ouvre la session, puis les conditions" \
  probe_quiet_wait 60 "const b = document.getElementById('startupDisclaimerAccept'); return !!(b && b.offsetParent)"
probe_eval "document.getElementById('startupDisclaimerAccept').click(); return true" >/dev/null
check "la carte est montrée" probe_quiet_wait 90 "return performance.getEntriesByName('skarvel:map-shown').length > 0"
expect_eq "le compte est celui de l'adresse" "\"$email\"" \
  "return (await window.__SKARVEL__.invoke('account_status', {})).email"

# Le cycle que la page a programmé après ses écritures du démarrage (4 s après la dernière) est
# passé : sinon il pourrait emporter la navigation avant l'envoi demandé ici, qui n'aurait alors
# plus rien à envoyer.
probe_eval "const { getSyncState } = await import('./src/js/account/SyncManager.js');
  let quietSince = Date.now();
  while (Date.now() - quietSince < 5000) {
    await new Promise((r) => setTimeout(r, 250));
    if (getSyncState().running) quietSince = Date.now();
  }
  return true" >/dev/null || true
# Les préférences partagées partent avec elle au premier envoi.
expect_eq "une navigation part vers le compte" true "
  await window.__SKARVEL__.invoke('db_put_navigation', { nav: { id: 'nav-app-1', name: 'Essai', date: '2026-06-01', sortOrder: 1 } });
  return (await window.__SKARVEL__.invoke('sync_now', {})).pushed >= 1"
expect_eq "plus rien en attente" 0 "return (await window.__SKARVEL__.invoke('sync_status', {})).pending"
probe_shot "$art/account-signed-in.png"

expect_eq "la déconnexion ferme la session" false \
  "return (await window.__SKARVEL__.invoke('account_sign_out', {})).signedIn"
expect_eq "la synchronisation est refusée ensuite" '"signedOut"' \
  "try { await window.__SKARVEL__.invoke('sync_now', {}); return 'ok'; } catch (e) { return e.code; }"
check "aucun mot de passe dans le journal" bash -c "! grep -q motdepasse-42 '$log'"
check "le programme tourne encore" kill -0 "$pid"
finish
