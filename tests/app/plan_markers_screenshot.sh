#!/usr/bin/env bash
# Les repères du plan vertical sur la carte du programme réel sous Xvfb : une navigation de trois
# points est rouverte au démarrage, profil fermé, sur sa vue enregistrée. Avec ses contraintes
# d'altitude enregistrées, les altitudes des flèches BOC, TOC et TOD (magenta) sont écrites à côté
# de la route, du côté opposé aux minutes ; sans contrainte, ces zones restent vides.
# Captures dans $SKARVEL_APP_ARTIFACTS (par défaut un dossier temporaire).
#   tests/app/plan_markers_screenshot.sh [BUILD_DIR]    (BUILD_DIR/skarvel, ou $SKARVEL_BIN)
set -euo pipefail
cd "$(dirname "$0")/../.."

NAME=plan_markers_screenshot
. tests/app/testhost_prologue.sh "$@"
# shellcheck source=tests/app/session.sh
. tests/app/session.sh

# Pixels magenta (#ff00ff à 12 % près) d'une zone ; par défaut la carte sans le bandeau du haut.
magenta() { # magenta <fichier> [géométrie]
  /usr/bin/convert "$1" -crop "${2:-1400x780+0+60}" +repage -fuzz 12% -fill white -opaque '#ff00ff' -fill black +opaque white \
    -colorspace gray -format '%[fx:round(mean*w*h)]' info:
}

# Zones des étiquettes d'altitude sur la vue enregistrée (centre 43.6 N 5.75 E, zoom 9, fenêtre
# 1400 × 900) : BOC du départ (4500), TOC du palier initial (4500), TOD vers l'arrivée (200).
LABELS=(70x26+261+555 70x26+477+383 70x26+824+325)

# Vue principale montrée : une bande basse de la carte est le fond sombre (#0a0f1a, graticule mise à
# part), pas l'écran de démarrage ni les conditions.
map_shown() { # map_shown <fichier>
  local other
  other=$(/usr/bin/convert "$1" -crop 600x60+400+780 +repage -fuzz 6% -fill black -opaque '#0a0f1a' -fill white +opaque black \
    -colorspace gray -format '%[fx:round(mean*1000)]' info: 2>/dev/null || echo 1000)
  [ "$other" -le 150 ]
}

labels_written() { # labels_written <fichier> : chaque zone d'étiquette porte ses pixels magenta
  local g
  for g in "${LABELS[@]}"; do [ "$(magenta "$1" "$g")" -ge 40 ] || return 1; done
}

# shot <avec|sans> : navigation enregistrée, programme lancé, conditions acceptées, capture de la
# carte une fois la route dessinée et stable ; shot_labels reçoit les pixels magenta des zones.
shot() {
  local kind=$1 count=0 last=-1 i
  rm -rf "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  check "navigation $kind contraintes enregistrée" \
    unshare -rn sh -c 'ip link set lo up 2>/dev/null; exec node tests/app/plan_markers_nav.mjs "$0"' "$kind"
  start_and_accept "$BIN" "$kind"
  # la carte paraît avec la route (magenta), puis le compte se stabilise sur deux captures
  for ((i = 0; i < 120; i++)); do
    sleep 0.5
    import -window "$wid" "$art/plan-$kind.png" 2>/dev/null || continue
    if ! map_shown "$art/plan-$kind.png"; then
      # conditions encore affichées : nouvel appui sur Entrée
      if [ $((i % 8)) -eq 7 ]; then xdotool key --window "$wid" Return 2>/dev/null || true; fi
      last=-1
      continue
    fi
    count=$(magenta "$art/plan-$kind.png")
    # avec contraintes, les altitudes suivent la route (profil calculé ensuite) : attendues aussi
    if [ "$count" -gt 200 ] && [ "$count" -eq "$last" ] && { [ "$kind" = sans ] || labels_written "$art/plan-$kind.png"; }; then break; fi
    last=$count
  done
  check "la carte est montrée ($kind)" map_shown "$art/plan-$kind.png"
  sleep 1
  import -window "$wid" "$art/plan-$kind.png" 2>/dev/null || true
  shot_labels=()
  local g
  for g in "${LABELS[@]}"; do shot_labels+=("$(magenta "$art/plan-$kind.png" "$g")"); done
  echo "# $kind contraintes : $(magenta "$art/plan-$kind.png") pixels magenta, étiquettes ${shot_labels[*]}"
  check "le programme tourne encore ($kind)" kill -0 "$pid"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  check "la route est dessinée ($kind)" test "$count" -gt 200
}

all_at_least() { local min=$1 v; shift; for v in "$@"; do [ "$v" -ge "$min" ] || return 1; done; }
none_above() { local max=$1 v; shift; for v in "$@"; do [ "$v" -le "$max" ] || return 1; done; }

shot sans
check "sans contrainte, aucune altitude à côté de la route (${shot_labels[*]})" none_above 5 "${shot_labels[@]}"
shot avec
check "avec les contraintes, les altitudes BOC, TOC et TOD sont écrites (${shot_labels[*]})" all_at_least 40 "${shot_labels[@]}"
finish
