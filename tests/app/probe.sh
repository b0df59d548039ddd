# Pilote d'essai du programme réel (build/skarvel-probe : le programme, plus une socket par
# laquelle l'essai exécute du script dans la page et répond au prochain dialogue d'enregistrement).
# À sourcer après tests/app/session.sh (il fournit $work, $art, check, finish, visible_window).
#   PROBE_BIN=build/skarvel-probe probe_start [nom]  lance, attend la page, accepte les conditions
#                                                     au clic, attend la carte (« skarvel:map-shown »)
#   probe_accept <journal> [nom]                     la même attente pour un programme lancé autrement
#   probe_eval 'return document.title'               corps de fonction async ; écrit la valeur JSON
#   probe_eval - < script.js                         même chose depuis l'entrée standard
#   probe_wait <secondes> 'return condition'         répète jusqu'à une valeur vraie (true, non vide)
#   probe_quiet_wait <secondes> 'return condition'   la même, sans rien écrire (pour check)
#   probe_save /chemin/fichier.pdf                   le prochain dialogue d'enregistrement répond ce chemin
#   probe_served                                     chemins servis par le schéma de l'application depuis
#                                                     le lancement, dans l'ordre (tableau JSON)
#   probe_served_settle                              attend que plus rien de nouveau ne soit servi pendant 3 s
#   probe_shot fichier.png                           capture de la fenêtre
#   probe_stop                                       arrête le programme
# Le programme tourne dans un espace réseau réduit au bouclage local ; journal dans
# $art/skarvel[-nom].log. Les appels JS passent par l'objet global de la page (window.*), le DOM,
# ou les modules importés dynamiquement : return (await import('./src/js/…')).fonction().
# Fenêtre d'essai réduite (1024 × 640 : la moitié des pixels de la fenêtre du programme, 1400 × 900)
# pour les suites qui ne mesurent ni taille, ni placement, ni contraste : elles appellent
# probe_small_window avant de lancer le programme (skarvel-probe lit SKARVEL_PROBE_WINDOW ; posée
# vide, la fenêtre reprend la taille du programme).
PROBE_SMALL_WINDOW=1024x640
probe_small_window() { export SKARVEL_PROBE_WINDOW="${SKARVEL_PROBE_WINDOW-$PROBE_SMALL_WINDOW}"; }
PROBE_BIN="${PROBE_BIN:-$(cd "$(dirname "${BIN:-build/skarvel}")" && pwd)/skarvel-probe}"
PROBE_SOCKET="$work/probe.sock"
PROBE_PY="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/probe.py"

probe_eval() { python3 "$PROBE_PY" "$PROBE_SOCKET" "$@"; }
probe_served() { python3 "$PROBE_PY" "$PROBE_SOCKET" '#served'; }
probe_served_settle() {
  local count='import json, sys; print(len(json.load(sys.stdin)))' last now stable=0
  last=$(probe_served | python3 -c "$count")
  while [ "$stable" -lt 12 ]; do
    sleep 0.25
    now=$(probe_served | python3 -c "$count")
    if [ "$now" = "$last" ]; then stable=$((stable + 1)); else stable=0; last=$now; fi
  done
}
probe_save() { python3 "$PROBE_PY" "$PROBE_SOCKET" "#save $1" >/dev/null; }
probe_shot() { import -window "$wid" "$1" 2>/dev/null; }

probe_wait() { # probe_wait <secondes> <corps> : vrai dès que la valeur n'est ni false, null, 0 ni ""
  python3 "$PROBE_PY" "$PROBE_SOCKET" --wait "$1" "$2" 2>/dev/null
}

probe_quiet_wait() { probe_wait "$@" >/dev/null; }

# probe_realtime avant de lancer le programme : une suite qui mesure des délais du programme en
# temps réel (alarme tenue, symbole tourné en moins de 3 s) le fait passer, avec son émetteur,
# devant les autres voies d'essais (nice -10, en root ; sinon rien ne change) : ces délais sont
# ceux du programme, pas ceux d'une machine chargée trois fois et demie par les autres suites.
PROBE_NICE=()
probe_realtime() { [ "$(id -u)" = 0 ] && PROBE_NICE=(nice -n -10); return 0; }
probe_start() { # probe_start [nom]
  local log="$art/skarvel${1:+-$1}.log"
  rm -f "$PROBE_SOCKET"
  SKARVEL_PROBE_SOCKET="$PROBE_SOCKET" "${PROBE_NICE[@]}" unshare -rn sh -c 'ip link set lo up 2>/dev/null; exec "$0"' "$PROBE_BIN" \
    >"$log" 2>&1 &
  pid=$!
  probe_accept "$log" "${1:-}"
}

# La suite d'un lancement (pid posé) : fenêtre, page prête, conditions acceptées, carte montrée.
probe_accept() { # probe_accept <journal> [nom]
  wid=$(visible_window '^Skarvel$' 60 || true)
  check "la fenêtre principale est montrée${2:+ ($2)}" test -n "$wid"
  [ -n "$wid" ] || { cat "$1"; finish; }
  local deadline=$((SECONDS + 60))
  while [ ! -S "$PROBE_SOCKET" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
  check "la page accepte le pilote d'essai" \
    probe_quiet_wait 60 "const b = document.getElementById('startupDisclaimerAccept'); return !!(b && b.offsetParent)"
  probe_eval "document.getElementById('startupDisclaimerAccept').click(); return true" >/dev/null
  check "la carte est montrée${2:+ ($2)}" \
    probe_quiet_wait 90 "return performance.getEntriesByName('skarvel:map-shown').length > 0"
}

# Horloge du mode vol accélérée <facteur> fois (src/js/flight/flightClock.js), posée avant l'entrée
# en mode vol : le temps du vol à l'heure t du système est B + (t − B) × facteur, B l'instant du
# réglage (FLIGHT_CLOCK_B, en s ; FLIGHT_CLOCK_RATE). flight_clock_now l'écrit (s), flight_sleep N
# dort N s du vol ; dans la page, window.__flightNow() le donne en ms. Un émetteur du simulateur
# date ses positions de ce temps-là.
# Le programme et une distribution servie par skarvel-fake-distribution dans le même espace réseau
# (bouclage seul) ; pose $pid (le programme), $url (l'adresse servie) et $work/dist.pid.
#   probe_start_with_distribution <dossier servi> <journal> club     HTTPS (CA d'essai) : l'adresse
#     intégrée, la base des couches et openAIP pointent vers un port fermé, le pilote choisit $url
#   probe_start_with_distribution <dossier servi> <journal> builtin  HTTP, servie comme l'adresse intégrée
probe_start_with_distribution() {
  local fake
  fake="$(cd "$build" && pwd)/tests/fakes/skarvel-fake-distribution"
  rm -f "$PROBE_SOCKET" "$work/dist.out" "$work/dist.pid" "$work/dist.url"
  WORK="$work" FAKE="$fake" DIST="$1" MODE="$3" SKARVEL_PROBE_SOCKET="$PROBE_SOCKET" unshare -rn sh -c '
    ip link set lo up 2>/dev/null
    if [ "$MODE" = club ]; then "$FAKE" "$DIST" --tls "$WORK/ca.pem" >"$WORK/dist.out" 2>&1 &
    else "$FAKE" "$DIST" >"$WORK/dist.out" 2>&1 &
    fi
    echo $! >"$WORK/dist.pid"
    i=0
    while ! grep -q "^distribution on " "$WORK/dist.out" 2>/dev/null && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
    sed -n "s/^distribution on \([^ ]*\) .*/\1/p" "$WORK/dist.out" >"$WORK/dist.url"
    if [ "$MODE" = club ]; then
      printf "{\"distribution\": \"https://127.0.0.1:9\", \"aeroBase\": \"https://127.0.0.1:9/oaci/v1\", \"openaipExports\": \"https://127.0.0.1:9\", \"caFile\": \"%s\"}\n" "$WORK/ca.pem" >"$WORK/endpoints.json"
    else
      printf "{\"distribution\": \"%s\"}\n" "$(cat "$WORK/dist.url")" >"$WORK/endpoints.json"
    fi
    SKARVEL_PROBE_ENDPOINTS="$WORK/endpoints.json" exec "$0"' "$PROBE_BIN" >"$2" 2>&1 &
  pid=$!
  probe_accept "$2"
  url=$(cat "$work/dist.url" 2>/dev/null || true)
}

# Émetteur du simulateur (tests/app/sim_sender.py) dans l'espace réseau du programme ($pid), sur
# l'horloge du vol quand probe_flight_clock l'a posée ; pose $sender.
#   probe_sim_sender <consigne.json>
probe_sim_sender() {
  local py b=${FLIGHT_CLOCK_B:-0} rate=${FLIGHT_CLOCK_RATE:-1}
  py="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/sim_sender.py"
  "${PROBE_NICE[@]}" nsenter -t "$pid" -U -n --preserve-credentials python3 "$py" "$1" "$b" "$rate" 2>/dev/null &
  sender=$!
  sleep 1
  if ! kill -0 "$sender" 2>/dev/null; then "${PROBE_NICE[@]}" nsenter -t "$pid" -n python3 "$py" "$1" "$b" "$rate" & sender=$!; fi
}
# Consigne posée maintenant ; écrit t0 (secondes de l'horloge du vol).
#   probe_sim_fly <consigne.json> <lat> <lon> <route> <altitude ft> <vitesse kt>
probe_sim_fly() {
  python3 - "$1" "${FLIGHT_CLOCK_B:-0}" "${FLIGHT_CLOCK_RATE:-1}" "${@:2}" <<'EOF'
import json, os, sys, time
path, B, RATE = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
lat, lon, trk, alt_ft, kt = map(float, sys.argv[4:9])
c = {"lat": lat, "lon": lon, "track": trk, "alt": alt_ft * 0.3048, "speed": kt * 0.514444, "t0": B + (time.time() - B) * RATE}
json.dump(c, open(path + ".tmp", "w"))
os.replace(path + ".tmp", path)
print(c["t0"])
EOF
}

probe_flight_clock() { # probe_flight_clock <facteur>
  local both
  both=$(probe_eval "const c = await import('./src/js/flight/flightClock.js');
    c.setFlightClockRate($1); window.__flightNow = c.flightNow;
    return [Date.now(), c.flightNow()].join(' ')")
  both=${both//\"/}
  FLIGHT_CLOCK_RATE=$1
  FLIGHT_CLOCK_B=$(python3 -c "print((${both#* } - ${both% *} * $1) / (1 - $1) / 1000)")
}
flight_clock_now() { python3 -c "import time; print($FLIGHT_CLOCK_B + (time.time() - $FLIGHT_CLOCK_B) * $FLIGHT_CLOCK_RATE)"; }
flight_sleep() { sleep "$(python3 -c "print($1 / $FLIGHT_CLOCK_RATE)")"; }

probe_stop() {
  if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  pid=""
}

# Kneeboard réduit à la datacard (ni carte, ni météo, ni NOTAM, ni fréquences : services hors
# d'atteinte ici), enregistré par la boîte d'enregistrement puis mis en texte par pdftotext.
#   probe_kneeboard_datacard <pdf> <texte>   (deux vérifications : dialogue prêt, PDF écrit)
probe_kneeboard_datacard() {
  local pdf=$1 txt=$2 deadline
  probe_save "$pdf"
  probe_eval "(await import('./src/js/print/KneeboardManager.js')).openKneeboardDialog(); return true" >/dev/null 2>&1 || true
  check "le dialogue du kneeboard est prêt" \
    probe_quiet_wait 60 "const d = (await import('./src/js/print/KneeboardDialog.js')).dlg; return !!(d && d.doc && document.getElementById('kbGenerateBtn'))"
  probe_eval "
    const d = (await import('./src/js/print/KneeboardDialog.js')).dlg;
    Object.assign(d.doc, { mapOn: false, weatherOn: false, notamOn: false, freqOn: false });
    document.getElementById('kbGenerateBtn').click();
    return true" >/dev/null 2>&1 || true
  deadline=$((SECONDS + 90))
  while [ "$SECONDS" -lt "$deadline" ] && ! head -c 5 "$pdf" 2>/dev/null | grep -q '%PDF-'; do sleep 0.5; done
  check "le PDF du kneeboard est enregistré" bash -c "head -c 5 '$pdf' | grep -q '%PDF-'"
  pdftotext -layout "$pdf" "$txt" 2>/dev/null || true
}
