#!/usr/bin/env bash
# Le programme réel sous un voisin hostile : un autre processus local ouvre 1 100 connexions au
# serveur local sans rien envoyer ; la page obtient encore ses réponses du serveur local et un
# réglage écrit en base est relu (ni descripteurs épuisés, ni « unable to open database file »).
#   tests/app/idle_connections.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=idle_connections
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh

probe_start

# Le voisin, dans l'espace réseau du programme ; il garde ses connexions jusqu'à la fin.
cat > "$work/neighbour.py" <<'PY'
import resource, socket, sys, time
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held = []
for _ in range(1100):
    try:
        held.append(socket.create_connection(("127.0.0.1", 14300), timeout=5))
    except OSError:
        pass
print(len(held), flush=True)
sys.stdin.read()
PY
mkfifo "$work/neighbour.in"
nsenter --preserve-credentials -U -n -t "$pid" python3 "$work/neighbour.py" <"$work/neighbour.in" >"$work/neighbour.out" 2>&1 &
neighbour=$!
exec 7>"$work/neighbour.in"
deadline=$((SECONDS + 90))
while [ ! -s "$work/neighbour.out" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
check "le voisin tient ses connexions ($(cat "$work/neighbour.out"))" \
  bash -c "[ \"\$(head -1 '$work/neighbour.out')\" -ge 1000 ] 2>/dev/null"

answer=$(probe_wait 30 "try { const r = await fetch('http://127.0.0.1:14300/pdf-staging', { method: 'POST', body: 'x' });
    return 'HTTP ' + r.status; } catch (e) { return 'erreur ' + e; }" || true)
check "la page obtient une réponse du serveur local ($answer)" bash -c "[[ '$answer' == '\"HTTP '[1-5]* ]]"
check "un réglage écrit en base est relu" \
  probe_quiet_wait 30 "const api = window.__SKARVEL__;
    await api.invoke('db_put_setting', { key: 'essai.voisin', value: 'tenu' });
    const all = await api.invoke('db_get_settings', {});
    return JSON.stringify(all).includes('tenu')"
probe_shot "$art/idle_connections.png"
check "la carte reste affichée" test -s "$art/idle_connections.png"
check "aucune erreur d'ouverture de la base" bash -c "! grep -q 'unable to open database file' '$art/skarvel.log'"

exec 7>&-
wait "$neighbour" 2>/dev/null || true
probe_stop
finish
