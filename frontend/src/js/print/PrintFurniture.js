// Habillage d'une carte imprimée, comme sur une carte papier au 1:500 000 : graticule toutes les
// 30′ avec graduations des minutes le long du cadre et degrés écrits, isogones du modèle
// magnétique du programme tous les 1° avec leur époque, cartouche d'édition (date d'impression,
// cycle AIRAC, date de chaque couche, sources et licences) et légende des symboles présents.
// Calculs purs à part du dessin (testables sous node).
import { mmToPrintPx } from './PrintSymbolSizes.js';
import { segmentHitsBox } from './PrintLabels.js';

export const GRATICULE_STEP_DEG = 0.5;
export const GRATICULE_COLOR = '#1d2733';
export const ISOGONE_COLOR = '#7b2d8e';
export const FURNITURE_FONT = '"Barlow Condensed"';

const finite = (v) => Number.isFinite(v);

// Valeurs multiples de step comprises dans [a, b].
export function multiplesIn(a, b, step) {
  const lo = Math.min(a, b), hi = Math.max(a, b);
  const out = [];
  for (let k = Math.ceil(lo / step - 1e-9); k * step <= hi + 1e-9; k++) out.push(Math.round(k * step * 1e9) / 1e9);
  return out;
}

// « 43°30'N », « 5°E », « 0°30'W ».
export function degreeLabel(value, isLat) {
  const hemi = isLat ? (value < 0 ? 'S' : 'N') : value < 0 ? 'W' : 'E';
  let min = Math.round(Math.abs(value) * 60);
  const deg = Math.floor(min / 60);
  min -= deg * 60;
  return `${deg}°${min ? `${String(min).padStart(2, '0')}'` : ''}${hemi}`;
}

// Longueur (mm) d'une graduation de minute : 10′ longue, 5′ moyenne, 1′ courte.
export const minuteTickMm = (minute) => (minute % 10 === 0 ? 2.2 : minute % 5 === 0 ? 1.5 : 0.9);

const usable = (tr) => ({ x0: tr.margin, y0: tr.margin, x1: tr.margin + tr.usableW, y1: tr.margin + tr.usableH });

// Graticule : parallèles et méridiens toutes les 30′ (droites en Web Mercator), graduations des
// minutes sur les quatre bords du cadre, degrés écrits au bout des lignes, à l'intérieur du cadre.
// Rend les boîtes des textes posés (les étiquettes de la carte les évitent).
export function drawChartGraticule(ctx, tr, bounds) {
  const a = usable(tr);
  const mm = mmToPrintPx;
  const boxes = [];
  ctx.save();
  ctx.strokeStyle = GRATICULE_COLOR;
  ctx.lineWidth = mm(0.15);
  ctx.globalAlpha = 0.8;
  const lats = multiplesIn(bounds.se.lat, bounds.nw.lat, GRATICULE_STEP_DEG);
  const lngs = multiplesIn(bounds.nw.lng, bounds.se.lng, GRATICULE_STEP_DEG);
  for (const lat of lats) {
    const y = tr.toPx(lat, bounds.nw.lng).y;
    ctx.beginPath();
    ctx.moveTo(a.x0, y);
    ctx.lineTo(a.x1, y);
    ctx.stroke();
  }
  for (const lng of lngs) {
    const x = tr.toPx(bounds.nw.lat, lng).x;
    ctx.beginPath();
    ctx.moveTo(x, a.y0);
    ctx.lineTo(x, a.y1);
    ctx.stroke();
  }
  // graduations des minutes le long du cadre
  ctx.lineWidth = mm(0.12);
  for (const lat of multiplesIn(bounds.se.lat, bounds.nw.lat, 1 / 60)) {
    const y = tr.toPx(lat, bounds.nw.lng).y;
    const len = mm(minuteTickMm(Math.round(Math.abs(lat) * 60) % 60));
    ctx.beginPath();
    ctx.moveTo(a.x0, y); ctx.lineTo(a.x0 + len, y);
    ctx.moveTo(a.x1, y); ctx.lineTo(a.x1 - len, y);
    ctx.stroke();
  }
  for (const lng of multiplesIn(bounds.nw.lng, bounds.se.lng, 1 / 60)) {
    const x = tr.toPx(bounds.nw.lat, lng).x;
    const len = mm(minuteTickMm(Math.round(Math.abs(lng) * 60) % 60));
    ctx.beginPath();
    ctx.moveTo(x, a.y0); ctx.lineTo(x, a.y0 + len);
    ctx.moveTo(x, a.y1); ctx.lineTo(x, a.y1 - len);
    ctx.stroke();
  }
  // degrés écrits : parallèles au bord gauche, méridiens au bord bas, sur un fond blanc
  ctx.globalAlpha = 1;
  const fs = mm(2.2);
  ctx.font = `500 ${fs}px ${FURNITURE_FONT}`;
  ctx.textBaseline = 'middle';
  const pad = mm(0.4);
  const put = (text, x, y, align) => {
    const w = ctx.measureText(text).width;
    const x0 = align === 'left' ? x : x - w / 2;
    const box = { x0: x0 - pad, y0: y - fs / 2 - pad, x1: x0 + w + pad, y1: y + fs / 2 + pad };
    ctx.fillStyle = 'rgba(255,255,255,0.85)';
    ctx.fillRect(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
    ctx.fillStyle = GRATICULE_COLOR;
    ctx.textAlign = 'left';
    ctx.fillText(text, x0, y);
    boxes.push({ ...box, text });
  };
  for (const lat of lats) {
    const y = tr.toPx(lat, bounds.nw.lng).y;
    if (y - fs < a.y0 || y + fs > a.y1) continue;
    put(degreeLabel(lat, true), a.x0 + mm(2.8), y - fs * 0.75, 'left');
  }
  for (const lng of lngs) {
    const x = tr.toPx(bounds.nw.lat, lng).x;
    if (x - mm(8) < a.x0 || x + mm(8) > a.x1) continue;
    put(degreeLabel(lng, false), x, a.y1 - mm(2.8) - fs / 2, 'center');
  }
  ctx.restore();
  return boxes;
}

// --- Isogones ---

// Segments des courbes de déclinaison entière (pas de 1°) sur la zone utile : grille de n × m
// valeurs (declFn(lat, lng) en degrés, positive à l'est), carrés marchants. Rend
// [{level, segments: [[{x, y}, {x, y}], ...]}] en pixels imprimés.
export function isogonicLines(tr, declFn, { cols = 24, rows = 16, step = 1 } = {}) {
  const a = usable(tr);
  const grid = [];
  let min = Infinity, max = -Infinity;
  for (let j = 0; j <= rows; j++) {
    const row = [];
    for (let i = 0; i <= cols; i++) {
      const x = a.x0 + ((a.x1 - a.x0) * i) / cols;
      const y = a.y0 + ((a.y1 - a.y0) * j) / rows;
      const ll = tr.fromPx(x, y);
      const v = declFn(ll.lat, ll.lng);
      row.push({ x, y, v });
      if (finite(v)) {
        min = Math.min(min, v);
        max = Math.max(max, v);
      }
    }
    grid.push(row);
  }
  if (!finite(min)) return [];
  const out = [];
  for (const level of multiplesIn(min, max, step)) {
    const segments = [];
    const cross = (p, q) => {
      const t = (level - p.v) / (q.v - p.v);
      return { x: p.x + (q.x - p.x) * t, y: p.y + (q.y - p.y) * t };
    };
    for (let j = 0; j < rows; j++) {
      for (let i = 0; i < cols; i++) {
        const c = [grid[j][i], grid[j][i + 1], grid[j + 1][i + 1], grid[j + 1][i]];
        if (!c.every((p) => finite(p.v))) continue;
        const pts = [];
        for (let e = 0; e < 4; e++) {
          const p = c[e], q = c[(e + 1) % 4];
          if ((p.v < level) !== (q.v < level)) pts.push(cross(p, q));
        }
        if (pts.length === 2) segments.push([pts[0], pts[1]]);
        else if (pts.length === 4) segments.push([pts[0], pts[1]], [pts[2], pts[3]]);
      }
    }
    if (segments.length) out.push({ level, segments });
  }
  return out;
}

// v ramené dans [lo, hi] (au milieu quand l'intervalle est vide).
const clampInto = (v, lo, hi) => (lo > hi ? (lo + hi) / 2 : Math.min(hi, Math.max(lo, v)));

// « 2°E 2026 » : la valeur et l'année de l'époque du calcul.
export const isogoneLabel = (level, year) => `${Math.abs(level)}°${level > 0 ? 'E' : level < 0 ? 'W' : ''}${year ? ` ${year}` : ''}`;

// Isogones tiretées avec leur valeur près du milieu de chaque courbe, hors des tracés à éviter
// (avoid : [{pts, halfWidth}], la route) ; rend les boîtes des textes.
export function drawIsogones(ctx, tr, lines, year, avoid = []) {
  const mm = mmToPrintPx;
  const boxes = [];
  ctx.save();
  ctx.strokeStyle = ISOGONE_COLOR;
  ctx.lineWidth = mm(0.3);
  ctx.setLineDash([mm(3), mm(1.5)]);
  for (const l of lines) {
    ctx.beginPath();
    for (const [p, q] of l.segments) {
      ctx.moveTo(p.x, p.y);
      ctx.lineTo(q.x, q.y);
    }
    ctx.stroke();
  }
  ctx.setLineDash([]);
  const fs = mm(2.4);
  ctx.font = `italic 600 ${fs}px ${FURNITURE_FONT}`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  const cy = tr.margin + tr.usableH / 2;
  const area = { x0: tr.margin, y0: tr.margin, x1: tr.margin + tr.usableW, y1: tr.margin + tr.usableH };
  const hits = (box) => avoid.some((l) => l.pts.some((p, i) => i > 0 && segmentHitsBox(l.pts[i - 1], p, box, l.halfWidth ?? 0)));
  for (const l of lines) {
    const text = isogoneLabel(l.level, year);
    const w = ctx.measureText(text).width;
    // le texte reste entier dans le cadre : poussé vers l'intérieur quand le milieu du segment
    // est trop près du bord
    const boxAt = (s) => {
      const hw = w / 2 + mm(0.5), hh = fs / 2 + mm(0.4);
      const x = clampInto((s[0].x + s[1].x) / 2, area.x0 + hw, area.x1 - hw);
      const y = clampInto((s[0].y + s[1].y) / 2, area.y0 + hh, area.y1 - hh);
      return { x, y, x0: x - hw, y0: y - hh, x1: x + hw, y1: y + hh, text };
    };
    // segments du plus proche au plus loin du milieu de la page en hauteur ; le premier libre
    const order = [...l.segments].sort((a, b) => Math.abs((a[0].y + a[1].y) / 2 - cy) - Math.abs((b[0].y + b[1].y) / 2 - cy));
    const box = order.map(boxAt).find((b) => !hits(b)) ?? boxAt(order[0]);
    ctx.fillStyle = 'rgba(255,255,255,0.85)';
    ctx.fillRect(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
    ctx.fillStyle = ISOGONE_COLOR;
    ctx.fillText(text, box.x, box.y);
    boxes.push({ x0: box.x0, y0: box.y0, x1: box.x1, y1: box.y1, text });
  }
  ctx.restore();
  return boxes;
}

// --- Cartouche d'édition ---

const frDate = (ms) => {
  const d = new Date(ms);
  return Number.isFinite(d.getTime()) ? `${String(d.getDate()).padStart(2, '0')}/${String(d.getMonth() + 1).padStart(2, '0')}/${d.getFullYear()}` : '';
};

export const LAYER_NAMES = Object.freeze({
  asp: 'espaces aériens', apt: 'aérodromes', nav: 'balises', rpp: 'points de report', obs: 'obstacles', act: 'zones d’activité', hot: 'points chauds',
});

// Lignes du cartouche d'édition. now : date d'impression (ms) ; airac : {id, start} du cycle en
// vigueur ; layers : [{key, airacCycle?, downloadedAt?, installed?}] des couches imprimées (sans
// cycle ni date : fichier installé, ou fichier de France livré avec le programme) ; sources : textes de source et licence ;
// magnetic : {name, date} du modèle.
export function editionLines({ now, airac, layers = [], sources = [], magnetic = null }) {
  const head = [`Imprimée le ${frDate(now)}`];
  if (airac?.id) head.push(`AIRAC ${airac.id} en vigueur depuis le ${frDate(airac.start)}`);
  if (magnetic?.name) head.push(`isogones ${magnetic.name} calculées pour le ${frDate(magnetic.date ?? now)}`);
  const groups = new Map();
  for (const l of layers) {
    const name = LAYER_NAMES[l.key] ?? l.key;
    const when = l.airacCycle || l.downloadedAt
      ? [l.airacCycle ? `AIRAC ${l.airacCycle}` : '', l.downloadedAt ? `du ${frDate(Date.parse(l.downloadedAt))}` : ''].filter((s) => s).join(' ')
      : l.installed ? 'fichier installé' : 'fichier livré avec le programme';
    if (!groups.has(when)) groups.set(when, []);
    groups.get(when).push(name);
  }
  const data = [...groups].map(([when, names]) => `${names.join(', ')} : ${when}`);
  const lines = [head.join(' · ')];
  if (data.length) lines.push(`Données : ${data.join(' ; ')}`);
  const src = [...new Set(sources.filter((s) => s))];
  if (src.length) lines.push(`Sources : ${src.join(' · ')}`);
  return lines;
}

// Le cartouche dans la marge du bas, sous le cadre.
export function drawEdition(ctx, tr, lines) {
  const mm = mmToPrintPx;
  const fs = mm(1.9);
  ctx.save();
  ctx.font = `${fs}px ${FURNITURE_FONT}`;
  ctx.fillStyle = '#444';
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  const out = [];
  lines.slice(0, 3).forEach((line, i) => {
    const y = tr.margin + tr.usableH + mm(2.2) + i * mm(2.3);
    let text = line;
    while (text.length > 4 && ctx.measureText(text).width > tr.usableW) text = `${text.slice(0, -2)}…`;
    ctx.fillText(text, tr.margin, y);
    out.push({ text, x0: tr.margin, y0: y - fs / 2, x1: tr.margin + ctx.measureText(text).width, y1: y + fs / 2 });
  });
  ctx.restore();
  return out;
}

// --- Légende ---

const APT_SURFACE = { paved: 'piste revêtue', unpaved: 'piste non revêtue', heliport: 'hélistation', seaplane: 'hydrobase' };
const APT_USAGE = { civil: 'civil', military: 'militaire', mixed: 'mixte' };
const NAV_NAMES = { vor: 'VOR', 'vor-dme': 'VOR-DME', 'vor-tacan': 'VORTAC', ndb: 'NDB', dme: 'DME', tacan: 'TACAN', basic: 'Balise' };

// Texte d'une entrée de légende (clé de symbole posée par le dessin des couches).
export function legendText(key) {
  const [family, a, b] = String(key).split(':');
  if (family === 'apt') {
    if (a === 'apt-private') return 'Terrain privé';
    const [, surface, usage] = a.split('-');
    return `Aérodrome ${APT_USAGE[usage] ?? ''}, ${APT_SURFACE[surface] ?? ''}`.replace(/ ,/, ',');
  }
  if (family === 'nav') return NAV_NAMES[a] ?? 'Balise';
  if (family === 'rpp') return 'Point de report';
  if (family === 'obs') return a === 'wind' ? 'Éolienne' : a === 'high' ? 'Obstacle ≥ 500 ft sol' : 'Obstacle';
  if (family === 'act') return `Activité : ${b ?? a}`;
  if (family === 'hot') return 'Point chaud (thermique)';
  if (family === 'route') return 'Route, cap magnétique, repères de temps (min)';
  if (family === 'isogone') return 'Isogone (déclinaison magnétique)';
  if (family === 'zones') return decodeURIComponent(a ?? '');
  return key;
}

// Entrée de légende de l'activité des zones : à quelle heure elle a été jugée (verdicts de la route).
export function zoneActivityLegendKey(result) {
  const j = result?.judgedAt;
  if (!result?.zones?.length || !Array.isArray(j) || !Number.isFinite(j[0]) || !Number.isFinite(j[1])) return null;
  const p = (n) => String(n).padStart(2, '0');
  const d = new Date(j[0]);
  const day = `${p(d.getUTCDate())}/${p(d.getUTCMonth() + 1)}/${d.getUTCFullYear()}`;
  const hm = (ms) => `${p(new Date(ms).getUTCHours())}:${p(new Date(ms).getUTCMinutes())}`;
  const text = result.timesKnown
    ? `Activité des zones jugée le ${day} de ${hm(j[0])} à ${hm(j[1])} UTC (marge ${result.inputs?.marginMin ?? 15} min)`
    : `Activité des zones jugée pour la journée du ${day} (heures de passage inconnues)`;
  return `zones:${encodeURIComponent(text)}`;
}

export const LEGEND_ORDER = ['route', 'apt', 'nav', 'rpp', 'obs', 'act', 'hot', 'isogone', 'zones'];

// Entrées triées et dédoublonnées : [{key, text}].
export function legendEntries(used) {
  const keys = [...new Set(used ?? [])];
  const rank = (k) => {
    const i = LEGEND_ORDER.indexOf(String(k).split(':')[0]);
    return i < 0 ? LEGEND_ORDER.length : i;
  };
  keys.sort((x, y) => rank(x) - rank(y) || (x < y ? -1 : x > y ? 1 : 0));
  return keys.map((key) => ({ key, text: legendText(key) }));
}

// Taille de la carte de légende (pixels imprimés) pour ces entrées.
export function legendSize(ctx, entries) {
  const mm = mmToPrintPx;
  if (!entries.length) return null;
  ctx.save();
  ctx.font = `${mm(2)}px ${FURNITURE_FONT}`;
  const textW = Math.max(ctx.measureText('LÉGENDE').width, ...entries.map((e) => ctx.measureText(e.text).width));
  ctx.restore();
  return { w: mm(1.6) * 2 + mm(4) + mm(1.2) + textW, h: mm(1.6) * 2 + mm(2.8) + entries.length * mm(3) };
}

// Carte de légende, son coin haut gauche en `at` (au coin bas droit de la zone utile sinon) ;
// drawSymbol(ctx, key, cx, cy, size) dessine le symbole d'une entrée. Rend sa boîte.
export function drawLegend(ctx, tr, entries, drawSymbol, at = null) {
  const mm = mmToPrintPx;
  const size = legendSize(ctx, entries);
  if (!size) return null;
  const x = at ? at.x : tr.margin + tr.usableW - mm(2) - size.w;
  const y = at ? at.y : tr.margin + tr.usableH - mm(2) - size.h;
  ctx.save();
  ctx.fillStyle = 'rgba(255,255,255,0.92)';
  ctx.strokeStyle = 'rgba(0,0,0,0.25)';
  ctx.lineWidth = mm(0.15);
  ctx.fillRect(x, y, size.w, size.h);
  ctx.strokeRect(x, y, size.w, size.h);
  ctx.fillStyle = '#1d2733';
  ctx.font = `600 ${mm(2)}px ${FURNITURE_FONT}`;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  ctx.fillText('LÉGENDE', x + mm(1.6), y + mm(1.6) + mm(1.2));
  ctx.font = `${mm(2)}px ${FURNITURE_FONT}`;
  entries.forEach((e, i) => {
    const cy = y + mm(1.6) + mm(2.8) + i * mm(3) + mm(1.5);
    try {
      drawSymbol?.(ctx, e.key, x + mm(1.6) + mm(2), cy, mm(2.6));
    } catch (err) {
      console.warn('[Print] légende', err);
    }
    ctx.fillStyle = '#1d2733';
    ctx.fillText(e.text, x + mm(1.6) + mm(4) + mm(1.2), cy);
  });
  ctx.restore();
  return { x0: x, y0: y, x1: x + size.w, y1: y + size.h };
}

// Boîte que prendra la légende (avant de la dessiner, pour que les étiquettes l'évitent).
export function legendBox(ctx, tr, entries) {
  const size = legendSize(ctx, entries);
  if (!size) return null;
  const mm = mmToPrintPx;
  const x = tr.margin + tr.usableW - mm(2) - size.w;
  const y = tr.margin + tr.usableH - mm(2) - size.h;
  return { x0: x, y0: y, x1: x + size.w, y1: y + size.h };
}
