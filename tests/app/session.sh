# Partie commune des essais du programme réel : dossiers XDG temporaires, arrêt du programme à la
# sortie, compteurs « ok / not ok ». À sourcer après avoir fixé NAME (préfixe des lignes).
work=$(mktemp -d "/tmp/skarvel-app-$NAME.XXXXXX")
art="${SKARVEL_APP_ARTIFACTS:-$work}"
mkdir -p "$art"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work/xdg"
}
trap cleanup EXIT

export XDG_DATA_HOME="$work/xdg/data" XDG_CACHE_HOME="$work/xdg/cache" XDG_CONFIG_HOME="$work/xdg/config"
export XDG_RUNTIME_DIR="$work/xdg/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

passed=0
failed=0
check() { # check <libellé> <commande…>
  local label=$1
  shift
  if "$@"; then
    echo "ok - $label"
    passed=$((passed + 1))
  else
    echo "not ok - $label"
    failed=$((failed + 1))
  fi
}
finish() {
  echo "$NAME: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

# Identifiant de la première fenêtre visible dont le titre répond à <motif>, attendue au plus
# <secondes>. Recherche répétée : une recherche unique de xdotool échoue quand une fenêtre
# disparaît pendant qu'elle parcourt l'arbre (les fenêtres passagères du démarrage).
visible_window() { # visible_window <motif> <secondes>
  local pattern=$1 deadline=$((SECONDS + $2)) found
  while [ "$SECONDS" -lt "$deadline" ]; do
    found=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n1 || true)
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
    sleep 0.25
  done
  return 1
}

# Lance le programme <binaire> dans un espace réseau réduit au bouclage local (journal dans
# $art/skarvel.log, ou skarvel-<nom>.log), attend sa fenêtre principale, puis accepte au clavier
# les conditions une fois peintes (bouton d'acceptation focalisé). Pose pid et wid ; sans
# fenêtre, le journal est montré et l'essai se termine.
start_and_accept() { # start_and_accept <binaire> [nom : journal skarvel-<nom>.log]
  local log="$art/skarvel${2:+-$2}.log"
  unshare -rn sh -c 'ip link set lo up 2>/dev/null; exec "$0"' "$1" >"$log" 2>&1 &
  pid=$!

  wid=$(visible_window '^Skarvel$' 40 || true)
  check "la fenêtre principale est montrée${2:+ ($2)}" test -n "$wid"
  [ -n "$wid" ] || { cat "$log"; finish; }

  local i sd
  for ((i = 0; i < 60; i++)); do
    import -window "$wid" "$art/startup.png" 2>/dev/null || true
    sd=$(/usr/bin/convert "$art/startup.png" -gravity center -crop 480x360+0+0 +repage -colorspace gray \
      -format '%[fx:round(standard_deviation*1000)]' info: 2>/dev/null || echo 0)
    [ "${sd:-0}" -gt 40 ] && break
    sleep 0.5
  done
  sleep 0.5
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key --window "$wid" Return
}

# Gestionnaire de fenêtres de l'essai (SKARVEL_OWN_WM=1 posé par l'essai qui lance son propre
# xvfb-run) : openbox, arrêté à la sortie avec le programme.
own_window_manager() {
  [ -n "${SKARVEL_OWN_WM:-}" ] && command -v openbox >/dev/null || return 0
  openbox >/dev/null 2>&1 &
  wm=$!
  trap 'kill $wm 2>/dev/null || true; cleanup' EXIT
}
