#!/usr/bin/env bash
# Le pilote d'essai dans le programme réel : la page répond au script (valeur et promesse), une
# erreur de script revient comme erreur, un PDF demandé par la page est écrit au chemin donné au
# prochain dialogue d'enregistrement, les chemins servis par le schéma de l'application sont listés
# dans l'ordre, un module importé plus tard à la fin ; la fenêtre d'essai a la taille demandée
# (SKARVEL_PROBE_WINDOW), une taille illisible arrête le programme avec son message.
#   tests/app/probe_selftest.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=probe_selftest
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh
probe_small_window

probe_start
check "une valeur revient en JSON" test "$(probe_eval 'return 6 * 7')" = 42
check "une promesse est attendue" \
  test "$(probe_eval 'return await new Promise((r) => setTimeout(() => r("prêt"), 50))')" = '"prêt"'
check "une erreur de la page revient en erreur" bash -c "! python3 '$PROBE_PY' '$PROBE_SOCKET' 'throw new Error(\"non\")' 2>/dev/null"
check "le moteur est WebKitGTK" probe_quiet_wait 5 "return /AppleWebKit/.test(navigator.userAgent) && !/Chrome/.test(navigator.userAgent)"
probe_save "$work/essai.pdf"
probe_eval "const m = await import('./src/js/print/PdfSave.js');
  const bytes = new TextEncoder().encode('%PDF-1.4\\n%%EOF\\n');
  return await m.savePdfNative(bytes, 'essai.pdf')" > "$art/save.json" 2>&1 || true
check "le PDF est écrit au chemin donné au dialogue ($(head -c 200 "$art/save.json"))" \
  bash -c "head -c 8 '$work/essai.pdf' | grep -q '%PDF-1.4'"
served=$(probe_served)
check "les chemins servis commencent par la page et son script de démarrage" python3 -c '
import json, sys
paths = [p.split("?")[0] for p in json.loads(sys.argv[1])]
sys.exit(0 if paths[0] == "/index.html" and "/src/js/boot.js" in paths else 1)' "$served"
probe_eval "await import('./src/js/app/devMenuCode.js?probe-served'); return true" >/dev/null
check "un module importé ensuite est le dernier chemin servi" \
  test "$(probe_served | python3 -c 'import json, sys; print(json.load(sys.stdin)[-1])')" = "/src/js/app/devMenuCode.js"
probe_shot "$art/probe.png"
check "capture de la fenêtre" test -s "$art/probe.png"
size=$(xdotool getwindowgeometry "$wid" | sed -n 's/ *Geometry: //p')
inner=$(probe_eval "return innerWidth + 'x' + innerHeight")
want=${SKARVEL_PROBE_WINDOW:-1400x900}
check "fenêtre de la taille demandée, $want (fenêtre $size, page $inner)" test "$size $inner" = "$want \"$want\""
check "le programme tourne encore" kill -0 "$pid"
probe_stop
bad=$(SKARVEL_PROBE_WINDOW=grande timeout 20 "$PROBE_BIN" 2>&1; echo "status $?")
check "taille illisible : arrêt, statut 2 et message ($bad)" \
  bash -c "grep -q 'SKARVEL_PROBE_WINDOW invalide: grande' <<<'$bad' && grep -q 'status 2$' <<<'$bad'"
finish
