#!/usr/bin/env bash
# app-suite
# Carnet de vol dans le programme réel (WebKitGTK sous Xvfb, pilote d'essai), trois lignes posées
# dans la base : deux vols (l'un vers un terrain au nom très long) et une séance au simulateur
# qui porte une remarque.
# - la fenêtre marque la séance « SIM » malgré sa remarque et la totalise à part ;
# - le PDF enregistré (relu par pdftotext) marque la séance, totalise les vols sans elle et le
#   simulateur à part, et coupe le nom long à la largeur de sa colonne ;
# - une correction que la base refuse montre une phrase en français, pas le texte de SQLite ;
# - la ligne d'un vol stocké que la base refuse est dite au pilote, puis refaite de la trace
#   stockée au démarrage suivant.
#   tests/app/logbook_pdf.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=logbook_pdf
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh
export SKARVEL_CONSOLE_STDOUT=1
data="$XDG_DATA_HOME/fr.skarvel.vfr"

probe_start
check "client de la base prêt" probe_quiet_wait 60 \
  "const db = await import('./src/js/storage/DbClient.js'); return db.hasNativeDb() && typeof (await db.dbGetLogbook) === 'function'"

# Bloc/vol : LFPN → terrain long 75/55 min, séance 60/45 min, LFOB → LFPN 90/70 min.
LONG="Aérodrome de Saint-Cyr-l’École et de la Plaine de Versailles"
seeded=$(probe_eval "const db = await import('./src/js/storage/DbClient.js');
  const day = (d, h) => Date.UTC(2026, 11, d, h, 0, 0);
  const line = (id, d, dep, arr, block, flight, source, remarks) => ({ id: 'log-' + id, trackId: id,
    date: new Date(day(d, 9)).toISOString().slice(0, 10), aircraft: 'F-GKAB (DR400)', departure: dep, arrival: arr,
    offBlockMs: day(d, 9), takeoffMs: null, landingMs: null, onBlockMs: day(d, 9) + block * 60000,
    blockMin: block, flightMin: flight, landings: 1, source, remarks, edited: false });
  await db.dbPutLogbookEntry(line('t1', 10, 'LFPN', '$LONG', 75, 55, 'flight', ''));
  await db.dbPutLogbookEntry(line('t2', 11, 'LFPN', 'LFPN', 60, 45, 'simulation', 'Entraînement panne moteur'));
  await db.dbPutLogbookEntry(line('t3', 12, 'LFOB', 'LFPN', 90, 70, 'flight', ''));
  const lb = await import('./src/js/flight/LogbookManager.js');
  return (await lb.reloadLogbook()).length")
check "trois lignes au carnet ($seeded)" test "$seeded" = 3

probe_eval "document.getElementById('tracksBtn').click(); return true" >/dev/null
check "panneau des vols ouvert" probe_quiet_wait 20 "return document.getElementById('tracksPanel')?.classList.contains('open')"
probe_eval "document.getElementById('logbookToggle').click(); return true" >/dev/null
check "carnet montré" probe_quiet_wait 20 "return document.querySelectorAll('#logbookView .logbook-row').length === 3"
window_sim=$(probe_eval "const r = document.querySelector('#logbookView .logbook-row[data-id=log-t2]');
  const cell = r.querySelector('.logbook-remarks');
  const totals = [...document.querySelectorAll('#logbookView .logbook-total')].map((t) => [...t.querySelectorAll('td')].map((td) => td.textContent).filter(Boolean).join(' '));
  return [cell.querySelector('.track-sim-badge')?.textContent, cell.textContent.includes('Entraînement panne moteur'), ...totals].join('|')")
# Totaux comptés ici : vols 75 + 90 = 165 min (2:45), 55 + 70 = 125 min (2:05), 2 atterrissages ;
# simulateur 60 min (1:00), 45 min (0:45), 1.
check "fenêtre : SIM malgré la remarque, vols et simulateur totalisés à part ($window_sim)" \
  test "$window_sim" = '"SIM|true|Total (2 vol(s)) 2:45 2:05 2|Simulateur (1 séance(s)) 1:00 0:45 1"'
probe_shot "$art/logbook-window.png"

# --- PDF enregistré ---
probe_save "$work/carnet.pdf"
probe_eval "document.querySelector('#logbookView .logbook-pdf').click(); return true" >/dev/null
deadline=$((SECONDS + 40)); while [ ! -s "$work/carnet.pdf" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
check "PDF du carnet écrit" test -s "$work/carnet.pdf"
pdftotext -layout "$work/carnet.pdf" "$work/carnet.txt"
pdftotext -bbox "$work/carnet.pdf" "$work/carnet.bbox.html"
cp "$work/carnet.txt" "$art/carnet.txt" 2>/dev/null || true
pdf=$(python3 - "$work/carnet.txt" "$work/carnet.bbox.html" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
lines = [re.sub(r"\s+", " ", l).strip() for l in text.splitlines() if l.strip()]
sim = [l for l in lines if l.startswith("2026-12-11")]
flights = [l for l in lines if l.startswith("2026-12-10") or l.startswith("2026-12-12")]
out = []
out.append("sim-marquée" if len(sim) == 1 and " SIM " in f" {sim[0]} " else f"sim? {sim}")
out.append("vols-sans-marque" if len(flights) == 2 and all(" SIM " not in f" {l} " for l in flights) else f"vols? {flights}")
tot = [l for l in lines if l.startswith("Total (")]
out.append(tot[0] if tot else "pas de total")
st = [l for l in lines if l.startswith("Simulateur (")]
out.append(st[0] if st else "pas de total simulateur")
# Nom long (arrivée du 10 décembre) : coupé avant la colonne suivante, « Hors cales » ; les
# colonnes se lisent aux abscisses de leurs titres.
words = re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>', open(sys.argv[2], encoding="utf-8").read())
row_y = [float(y) for x, y, X, w in words if w == "2026-12-10"]
col_x = [float(x) for x, y, X, w in words if w == "Arrivée"]
next_x = [float(x) for x, y, X, w in words if w == "Hors"]
row = [(float(x), float(X), w) for x, y, X, w in words if row_y and abs(float(y) - row_y[0]) < 1]
arr_col = [(x, X, w) for x, X, w in row if col_x and next_x and col_x[0] - 1 <= x < next_x[0] - 1]
ok = arr_col and max(X for _, X, _ in arr_col) <= next_x[0]
cut = bool(arr_col) and arr_col[-1][2].endswith("…") and arr_col[0][2] == "Aérodrome"
heads = [w for x, y, X, w in words if row_y and float(y) < row_y[0] - 3 and w.endswith("…")]  # titres des colonnes
out.append("nom-coupé-à-sa-colonne" if ok and cut else f"colonne? {arr_col} {col_x} {next_x}")
out.append("titres-entiers" if not heads else f"titres coupés {heads}")
print("|".join(out))
PY
)
check "PDF : séance marquée SIM, totaux des vols sans elle, simulateur à part, nom long coupé ($pdf)" \
  test "$pdf" = "sim-marquée|vols-sans-marque|Total (2 vol(s)) 2:45 2:05 2|Simulateur (1 séance(s)) 1:00 0:45 1 SIM|nom-coupé-à-sa-colonne|titres-entiers"
pdftoppm -r 60 -png -singlefile "$work/carnet.pdf" "$art/carnet-pdf" 2>/dev/null || true

# --- Écriture refusée par la base ---
# Un dossier à la place du journal de SQLite : la base ne peut plus écrire (même pour root).
mkdir "$data/skarvel.sqlite-journal"
probe_eval "document.querySelector('#logbookView .logbook-row[data-id=log-t1] .logbook-edit-btn').click();
  const f = document.querySelector('#logbookView .logbook-edit');
  f.querySelector('input[name=remarks]').value = 'Vent fort';
  f.querySelector('.logbook-save').click(); return true" >/dev/null
alert=$(probe_wait 20 "return document.querySelector('dialog.app-alert[open] .app-alert-text')?.textContent ?? ''")
probe_shot "$art/logbook-write-refused.png"
rmdir "$data/skarvel.sqlite-journal"
check "écriture refusée : la phrase en français ($alert)" \
  test "$alert" = '"Le carnet de vol n’a pas pu être enregistré : la base de données du programme est indisponible, réessayez."'
stored=$(probe_eval "const db = await import('./src/js/storage/DbClient.js');
  return (await db.dbGetLogbook()).find((e) => e.id === 'log-t1')?.remarks ?? null")
check "la ligne stockée reste sans la correction refusée ($stored)" test "$stored" = '""'

check "le programme tourne encore" kill -0 "$pid"

# --- Ligne d'un vol stocké que la base refuse : dite au pilote, refaite au démarrage suivant ---
# Le vol (bloc 50 min, vol 38 min) est stocké, puis sa ligne échoue comme après un vol.
probe_eval "document.querySelectorAll('.app-alert button').forEach((b) => b.click()); return true" >/dev/null
stored_track=$(probe_eval "const ft = await import('./src/js/storage/FlightTracksManager.js');
  const t0 = Date.UTC(2026, 11, 13, 14, 0, 0);
  const doc = { id: 'trk-restore', v: 1, name: 'LFPN → LFOB · 13/12', startedAt: t0, endedAt: t0 + 50 * 60000, source: 'flight',
    departure: { code: 'LFPN', name: 'Toussus-le-Noble' }, arrival: { code: 'LFOB', name: 'Beauvais-Tillé' },
    stats: { blockMin: 50, flightMin: 38, distanceNm: 41, maxAltFt: 2500, landings: 1 },
    events: [{ type: 'offBlock', tMs: t0 }, { type: 'takeoff', tMs: t0 + 6 * 60000 }, { type: 'landing', tMs: t0 + 44 * 60000 },
      { type: 'onBlock', tMs: t0 + 50 * 60000 }],
    points: { t: [0, 3000], lat: [4875190, 4945440], lon: [210619, 211278], alt: [538, 359], gs: [0, 0], trk: [0, 0] } };
  await ft.saveFlightTrack(doc, { notify: false });
  window.__storedTrack = await ft.getFlightTrack('trk-restore');
  return window.__storedTrack?.id ?? null")
check "vol stocké ($stored_track)" test "$stored_track" = '"trk-restore"'
mkdir "$data/skarvel.sqlite-journal"
# (la base ne lit plus rien non plus : le document est celui lu juste après le stockage)
line_alert=$(probe_eval "const lb = await import('./src/js/flight/LogbookManager.js');
  const refused = await lb.recordLogbookForTrack(window.__storedTrack).then(() => false, () => true);
  for (let i = 0; i < 50; i++) {
    const t = document.querySelector('dialog.app-alert[open] .app-alert-text')?.textContent ?? '';
    if (t) return refused + '|' + t;
    await new Promise((r) => setTimeout(r, 100));
  }
  return refused + '|'")
sleep 0.5
probe_shot "$art/logbook-line-refused.png"
rmdir "$data/skarvel.sqlite-journal"
check "ligne refusée : dite en français au pilote ($line_alert)" \
  test "$line_alert" = '"true|Le vol est enregistré, mais sa ligne du carnet n’a pas pu être écrite : elle sera refaite au prochain démarrage."'
absent=$(probe_eval "const db = await import('./src/js/storage/DbClient.js');
  return (await db.dbGetLogbook()).some((e) => e.id === 'log-trk-restore')")
check "pas de ligne au carnet avant la relance ($absent)" test "$absent" = false
sleep 2  # le stockage de la page est écrit sur le disque en différé
probe_stop
probe_start relance
restored=$(probe_wait 60 "const db = await import('./src/js/storage/DbClient.js');
  const e = (await db.dbGetLogbook()).find((x) => x.id === 'log-trk-restore');
  return e ? [e.date, e.departure, e.arrival, e.blockMin, e.flightMin, e.landings].join('|') : null" || true)
check "ligne refaite de la trace stockée au démarrage ($restored)" test "$restored" = '"2026-12-13|LFPN|LFOB|50|38|1"'
check "le programme relancé tourne" kill -0 "$pid"
probe_stop
finish
