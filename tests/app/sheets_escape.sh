#!/usr/bin/env bash
# Feuilles et dialogues dans le programme réel (WebKitGTK sous Xvfb), par le pilote d'essai :
# la fiche d'Avignon (couche livrée) ouverte, la visionneuse VAC par-dessus ; une vraie touche
# Échap (xdotool) ferme la visionneuse seule, la suivante la fiche. La fiche de la couche livrée
# n'a ni colonne Tour ni TORA/LDA et dit que les données ne les donnent pas. Profil vertical
# ouvert, fiche, puis météogramme par-dessus : Échap ferme le météogramme, puis la fiche, puis le
# profil ; un outil de dessin actif prend la touche avant le profil. Les pictogrammes des
# obstacles et des activités sont inscrits à leur taille d'affichage, sans fichier manquant ; un
# signalement pendant le placement des pages d'impression dit « impression ».
# Captures dans $SKARVEL_APP_ARTIFACTS (par défaut un dossier temporaire).
#   tests/app/sheets_escape.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=sheets_escape
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh
probe_small_window

# Nombre d'éléments du sélecteur dans la page.
count() { probe_eval "return document.querySelectorAll('$1').length"; }

# La console de la page au journal : les lignes « [VectorGL] … » s'y lisent.
export SKARVEL_CONSOLE_STDOUT=1

escape_key() {
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key --window "$wid" Escape
}

probe_start

# Fiche d'Avignon telle que la couche livrée la donne, puis la visionneuse VAC depuis son bouton.
probe_eval "const layer = await (await fetch('data/fr_apt.geojson')).json();
  const feature = layer.features.find((f) => f.properties.icaoCode === 'LFMV');
  (await import('./src/js/map/AirportInfoPanel.js')).openAirportInfoPanel(feature);
  return true" >/dev/null
check "la fiche d'Avignon est ouverte" probe_quiet_wait 20 "return !!document.querySelector('#airportInfoPanel .apt-runways')"
heads=$(probe_eval "return [...document.querySelectorAll('#airportInfoPanel .apt-runways thead th')].map((th) => th.textContent).join('|')")
check "pistes de la couche livrée : ni Tour ni TORA/LDA ($heads)" test "$heads" = '"Piste|QFU vrai|Dimensions|Revêtement"'
note=$(probe_eval "return document.querySelector('#airportInfoPanel .apt-rwy-missing')?.textContent ?? ''")
check "la fiche dit que les données ne les donnent pas ($note)" \
  test "$note" = '"Ces données ne donnent ni le sens du tour de piste ni les distances déclarées (TORA, LDA) : se reporter à la carte VAC."'
probe_shot "$art/sheet.png"

probe_eval "document.querySelector('#airportInfoPanel [data-apt-action=\"vac\"]').click(); return true" >/dev/null
check "la visionneuse VAC s'ouvre sur la fiche" probe_quiet_wait 20 "return !!document.getElementById('vacViewerOverlay')"
# Le focus reste dans la page (pas dans le cadre du PDF) : la touche arrive au document.
probe_eval "document.querySelector('#vacViewerOverlay .vac-viewer-close').focus(); return true" >/dev/null
probe_shot "$art/vac-over-sheet.png"
escape_key
check "Échap ferme la visionneuse" probe_quiet_wait 10 "return !document.getElementById('vacViewerOverlay')"
probe_shot "$art/after-first-escape.png"
check "la fiche sous la visionneuse reste ouverte" test "$(count '#airportInfoPanel')" = 1
escape_key
check "Échap suivant ferme la fiche" probe_quiet_wait 10 "return !document.getElementById('airportInfoPanel')"

# Profil vertical ouvert (panneau de fond), la fiche, puis le météogramme par-dessus.
meteogram_open="return !!document.querySelector('.meteogram-panel:not([hidden])')"
profile_open="return document.getElementById('verticalProfilePanel')?.classList.contains('open') === true"
probe_eval "(await import('./src/js/profile/VerticalProfileManager.js')).setVerticalProfileOpen(true, { persist: false });
  const layer = await (await fetch('data/fr_apt.geojson')).json();
  (await import('./src/js/map/AirportInfoPanel.js')).openAirportInfoPanel(layer.features.find((f) => f.properties.icaoCode === 'LFMV'));
  (await import('./src/js/ui/MeteogramPanel.js')).openMeteogramAt({ lat: 43.9, lng: 4.9 });
  return true" >/dev/null
check "profil, fiche et météogramme ouverts" probe_quiet_wait 20 \
  "return !!document.querySelector('#airportInfoPanel .apt-runways') && (() => { $meteogram_open })() && (() => { $profile_open })()"
over=$(probe_eval "const m = document.querySelector('.meteogram-panel'); const r = m.getBoundingClientRect();
  return m.contains(document.elementFromPoint(r.left + r.width / 2, r.top + 20))")
check "le météogramme est dessiné par-dessus la fiche ($over)" test "$over" = true
probe_shot "$art/meteogram-over-sheet.png"
escape_key
check "Échap ferme le météogramme" probe_quiet_wait 10 "return !(() => { $meteogram_open })()"
check "la fiche sous le météogramme reste ouverte" test "$(count '#airportInfoPanel')" = 1
probe_shot "$art/after-meteogram-escape.png"
escape_key
check "Échap suivant ferme la fiche" probe_quiet_wait 10 "return !document.getElementById('airportInfoPanel')"
check "le profil reste ouvert sous la fiche" probe_quiet_wait 5 "$profile_open"
# Un outil de dessin actif prend la touche : le profil reste ; la suivante ferme le profil.
probe_eval "const a = await import('./src/js/ui/AnnotationManager.js'); a.initAnnotations(); a.chooseTool('rect'); return true" >/dev/null
escape_key
tool=$(probe_eval "return (await import('./src/js/ui/annotationTools.js')).currentAnnotationTool() ?? null")
check "Échap éteint l'outil de dessin ($tool)" test "$tool" = null
check "le profil reste ouvert après l'outil" probe_quiet_wait 5 "$profile_open"
escape_key
check "Échap suivant ferme le profil" probe_quiet_wait 10 "return !(() => { $profile_open })()"

# Pictogrammes des obstacles et des activités : taille d'affichage, aucun fichier manquant.
images=$(probe_wait 60 "const { state } = await import('./src/js/state.js');
  const map = state.map?.getMaplibreMap?.();
  const ids = ['obs-default', 'obs-high', 'obs-wind-turbine', 'act-voltige', 'act-parachutisme', 'act-planeur', 'act-cable', 'act-ballon', 'act-aeromodelisme'];
  const sizes = ids.map((id) => { const i = map?.getImage(id); return i ? (i.data.width / i.pixelRatio) + 'x' + (i.data.height / i.pixelRatio) : null; });
  return sizes.every(Boolean) ? sizes.join(' ') : ''" || true)
check "pictogrammes inscrits à leur taille d'affichage ($images)" \
  test "$images" = '"20x20 20x20 24x24 24x33 19x25 44x15 51x12 13x32 19x17"'
check "la console de la page est au journal" grep -q 'VectorGL\|\[startup\]\|\[OACI\]' "$art/skarvel.log"
check "aucune icône introuvable au journal" bash -c "! grep -q 'Icône introuvable' '$art/skarvel.log'"

# Signalement pendant le placement des pages d'impression.
probe_quiet_wait 30 "return typeof window.enterPrintPlacementMode === 'function'" || true
probe_eval "window.enterPrintPlacementMode(); return true" >/dev/null
mode=$(probe_wait 20 "return document.querySelector('.print-toolbar') ? (await import('./src/js/dev/ReportIssueManager.js')).buildContext().mode : ''" || true)
check "mode du signalement pendant le placement : impression ($mode)" test "$mode" = '"impression"'
probe_eval "document.querySelector('.print-toolbar .print-exit').click(); return true" >/dev/null

check "le programme tourne encore" kill -0 "$pid"
probe_stop
finish
