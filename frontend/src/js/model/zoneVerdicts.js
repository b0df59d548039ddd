// Verdict d'activité des zones traversées par la route : lien NOTAM → zone, traversées de la
// route (et du dégagement) dans les limites verticales à l'altitude prévue, fenêtre de passage
// élargie de la marge, puis actif (période et source), inactif (période suivante) ou inconnu
// (raison). Module pur : horloge, altitude et heures de passage injectées.
import { parseAirspaceLimit } from './airspaceLimits.js';
import { distNM } from '../utils/geo.js';
import { activityPeriods, mergePeriods, DAY_MS } from './zoneActivity.js';
import { supAipActivityPeriods, propertyActivation, notamTimeMs, supAipDateMs } from './supAipActivity.js';

export const DEFAULT_MARGIN_MIN = 15;
const MIN_MS = 60000;
const NM_PER_DEG = 60;
const finite = Number.isFinite;
const text = (v) => (v === null || v === undefined ? '' : String(v));
const upper = (v) => text(v).trim().toUpperCase();

// Types dont l'activité se juge ; les autres espaces (CTR, TMA…) n'ont de verdict que par un
// NOTAM, un SUP AIP ou une activation déclarée.
const JUDGED_TYPES = new Set(['RESTRICTED', 'DANGER', 'PROHIBITED', 'TRA', 'TSA', 'WARNING', 'ALERT']);
const ACTIVATION_QCODES = /^(?:R[RDPT]CA|W[A-Z]{3})$/;

// ---------------------------------------------------------------------------
// Géométrie plane locale (degrés, longitudes réduites par cos(lat)) : assez juste à l'échelle d'une branche.

function ringsOf(geometry) {
  if (!geometry) return [];
  if (geometry.type === 'Polygon') return [geometry.coordinates];
  if (geometry.type === 'MultiPolygon') return geometry.coordinates;
  return [];
}

function bboxOf(polys) {
  let w = Infinity;
  let s = Infinity;
  let e = -Infinity;
  let n = -Infinity;
  for (const poly of polys) for (const [x, y] of poly[0] ?? []) {
    if (x < w) w = x;
    if (x > e) e = x;
    if (y < s) s = y;
    if (y > n) n = y;
  }
  return [w, s, e, n];
}

function insidePolys(polys, x, y) {
  for (const poly of polys) {
    let inside = false;
    for (const ring of poly) {
      for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
        const [xi, yi] = ring[i];
        const [xj, yj] = ring[j];
        if ((yi > y) !== (yj > y) && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
      }
    }
    if (inside) return true;
  }
  return false;
}

// Fractions [0, 1] de la branche a → b passées dans la zone : [[t0, t1], ...].
export function legInsideIntervals(a, b, polys, bbox) {
  const minX = Math.min(a.lng, b.lng);
  const maxX = Math.max(a.lng, b.lng);
  const minY = Math.min(a.lat, b.lat);
  const maxY = Math.max(a.lat, b.lat);
  if (maxX < bbox[0] || minX > bbox[2] || maxY < bbox[1] || minY > bbox[3]) return [];
  const cuts = [0, 1];
  const dx = b.lng - a.lng;
  const dy = b.lat - a.lat;
  for (const poly of polys) for (const ring of poly) {
    for (let i = 1; i < ring.length; i++) {
      const [x1, y1] = ring[i - 1];
      const [x2, y2] = ring[i];
      const ex = x2 - x1;
      const ey = y2 - y1;
      const den = dx * ey - dy * ex;
      if (den === 0) continue;
      const t = ((x1 - a.lng) * ey - (y1 - a.lat) * ex) / den;
      const u = ((x1 - a.lng) * dy - (y1 - a.lat) * dx) / den;
      if (t > 0 && t < 1 && u >= 0 && u <= 1) cuts.push(t);
    }
  }
  cuts.sort((p, q) => p - q);
  const out = [];
  for (let i = 1; i < cuts.length; i++) {
    const t0 = cuts[i - 1];
    const t1 = cuts[i];
    if (t1 - t0 < 1e-9) continue;
    const tm = (t0 + t1) / 2;
    if (insidePolys(polys, a.lng + dx * tm, a.lat + dy * tm)) {
      const last = out[out.length - 1];
      if (last && Math.abs(last[1] - t0) < 1e-9) last[1] = t1;
      else out.push([t0, t1]);
    }
  }
  return out;
}

// Longueur d'une branche sur le grand cercle : celle du minutage de la route.
const legLengthNm = (a, b) => distNM(a, b);

// Cercle d'un NOTAM (72 points) en polygone GeoJSON.
export function circlePolygon({ lat, lng, radiusNm }) {
  const ring = [];
  const k = Math.cos((lat * Math.PI) / 180) || 1e-9;
  for (let i = 0; i <= 72; i++) {
    const a = (i % 72) * (Math.PI / 36);
    ring.push([lng + (Math.sin(a) * radiusNm) / NM_PER_DEG / k, lat + (Math.cos(a) * radiusNm) / NM_PER_DEG]);
  }
  return { type: 'Polygon', coordinates: [ring] };
}

// Le cercle touche-t-il la zone ? Centre dedans, ou un sommet ou un côté à moins du rayon.
function circleMeets(area, polys, bbox) {
  const k = Math.cos((area.lat * Math.PI) / 180);
  const r = area.radiusNm / NM_PER_DEG;
  if (area.lng + r / k < bbox[0] || area.lng - r / k > bbox[2] || area.lat + r < bbox[1] || area.lat - r > bbox[3]) return false;
  if (insidePolys(polys, area.lng, area.lat)) return true;
  const px = area.lng * k;
  const py = area.lat;
  for (const poly of polys) for (const ring of poly) {
    for (let i = 1; i < ring.length; i++) {
      const x1 = ring[i - 1][0] * k;
      const y1 = ring[i - 1][1];
      const x2 = ring[i][0] * k;
      const y2 = ring[i][1];
      const ex = x2 - x1;
      const ey = y2 - y1;
      const len2 = ex * ex + ey * ey;
      const t = len2 > 0 ? Math.max(0, Math.min(1, ((px - x1) * ex + (py - y1) * ey) / len2)) : 0;
      if (Math.hypot(px - (x1 + t * ex), py - (y1 + t * ey)) <= r) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Zones et liens NOTAM

const words = (s) => upper(s).normalize('NFD').replace(/[\u0300-\u036f]/g, '').replace(/[^A-Z0-9]+/g, ' ').trim();

// Indicatif compact d'une zone « LF-R108B ISTRES » → « R108B » ; vide sans indicatif R/D/P.
export function zoneDesignator(name) {
  const m = /\b(?:LF\s*)?([RDP])\s*(\d{1,3})(?:\s*([A-Z](?:\d)?))?\b/.exec(words(text(name).replace(/^FRANCE\s+/i, '')).replace(/\bLF\s+(?=[RDP]\s*\d)/g, 'LF'));
  return m ? `${m[1]}${m[2]}${m[3] ?? ''}` : '';
}

// Texte de NOTAM réduit pour les recherches : mots en capitales, indicatifs compactés (« LF R 108 B » → « R108B »).
function searchText(s) {
  return ` ${words(s).replace(/\bLF ?([RDP]) ?(\d{1,3})(?: ?([A-Z]\d?))?\b/g, (m, a, b, c) => `${a}${b}${c ?? ''}`).replace(/\b([RDP]) (\d{1,3})(?: ([A-Z]\d?))?\b/g, (m, a, b, c) => `${a}${b}${c ?? ''}`)} `;
}

export function zoneLabel(props) {
  const p = props ?? {};
  return text(p.zone || p.name || p.type || 'ZONE').trim().replace(/^FRANCE\s+/i, '');
}

// Zone prête au calcul : polygones, boîte, limites, nom, indicatif et clés de recherche.
export function prepareZone(feature, key) {
  const props = feature?.properties ?? {};
  const polys = ringsOf(feature?.geometry);
  if (polys.length === 0) return null;
  const name = zoneLabel(props);
  const designator = zoneDesignator(name);
  // Sans indicatif R/D/P, le nom entier (« ZRT DEDA ALPHA », « TSA 41 B ») ; avec, l'indicatif seul
  // (le reste du nom, « ISTRES », désigne aussi d'autres zones).
  const nameKey = designator ? '' : words(name);
  return {
    key, feature, props, polys, bbox: bboxOf(polys), name, designator,
    nameKey: nameKey.length >= 5 && nameKey.includes(' ') ? nameKey : '',
    supAip: text(props.supAip),
    lower: parseAirspaceLimit(props.lowerLimit),
    upper: parseAirspaceLimit(props.upperLimit),
  };
}

function mentions(hay, zone) {
  if (zone.designator && hay.includes(` ${zone.designator} `)) return true;
  if (zone.nameKey && hay.includes(` ${zone.nameKey} `)) return true;
  return false;
}

// Liens NOTAM → zones : nom ou indicatif dans l'élément E, sinon code Q d'activation dont le
// cercle touche la zone. Rend { byZone: Map(clé → [NOTAM]), orphans: [NOTAM d'activation sans zone] }.
export function linkNotamsToZones(notams, zones) {
  const byZone = new Map();
  const orphans = [];
  const add = (z, n) => {
    const list = byZone.get(z.key);
    if (list) list.push(n);
    else byZone.set(z.key, [n]);
  };
  for (const n of Array.isArray(notams) ? notams : []) {
    // Annulés et NOTAM « trigger » d'un SUP AIP (ils annoncent sa publication, pas son activité).
    if (!n || n.type === 'C' || n.supAip?.role === 'trigger' || /TT$/.test(upper(n.qCode))) continue;
    const hay = searchText(n.text);
    const activation = ACTIVATION_QCODES.test(upper(n.qCode));
    let linked = false;
    for (const z of zones) {
      if (mentions(hay, z)) {
        add(z, n);
        linked = true;
      }
    }
    if (!linked && activation && n.area) {
      for (const z of zones) {
        if (z.supAip && n.supAip && `${n.supAip.number}` !== z.supAip) continue;
        if (circleMeets(n.area, z.polys, z.bbox)) {
          add(z, n);
          linked = true;
        }
      }
    }
    if (!linked && activation && n.area) orphans.push(n);
  }
  return { byZone, orphans };
}

// Zone propre d'un NOTAM d'activation sans zone connue : son cercle et ses niveaux.
export function notamAreaFeature(n) {
  const fl = (v) => (v === null || v === undefined || v === '' || !finite(Number(v)) ? '' : `FL ${String(Math.trunc(Number(v))).padStart(3, '0')}`);
  const lower = Number(n.lower) === 0 ? 'SFC' : fl(n.lower);
  const upperText = Number(n.upper) >= 999 ? 'UNL' : fl(n.upper);
  return {
    type: 'Feature',
    geometry: circlePolygon(n.area),
    properties: { name: `NOTAM ${text(n.id)}`.trim(), type: 'NOTAM', notam: text(n.id), lowerLimit: lower, upperLimit: upperText },
  };
}

// ---------------------------------------------------------------------------
// Sources d'activité d'une zone

// Périodes d'un NOTAM : élément D dans B-C. { periods } | { unknown }.
export function notamPeriods(n, { refMs, lat, lng } = {}) {
  const from = notamTimeMs(n.start, refMs);
  const to = n.permanent ? Infinity : notamTimeMs(n.end, refMs);
  if (!finite(from)) return { unknown: 'début de validité du NOTAM illisible' };
  return activityPeriods(n.schedule, from, to ?? Infinity, { lat, lng });
}

function zoneCenter(z) {
  const [w, s, e, n] = z.bbox;
  return { lat: (s + n) / 2, lng: (w + e) / 2 };
}

// Sources : [{ source: 'NOTAM D0123/26' | 'SUP AIP 123/26' | 'AIP', periods } | { source, unknown }].
export function zoneSources(z, { linked = [], supTexts = {}, briefing = null, refMs } = {}) {
  const out = [];
  const center = zoneCenter(z);
  for (const n of linked) {
    const r = notamPeriods(n, { refMs, ...center });
    out.push({ source: `NOTAM ${text(n.id)}`.trim(), ...r });
  }
  if (z.props.type === 'NOTAM' && z.props._notam) {
    out.push({ source: `NOTAM ${text(z.props._notam.id)}`.trim(), ...notamPeriods(z.props._notam, { refMs, ...center }) });
  }
  if (z.supAip) {
    const from = supAipDateMs(z.props.validFrom, { refMs });
    const to = supAipDateMs(z.props.validTo, { refMs, endOfDay: true });
    const body = supTexts[z.supAip];
    const source = `SUP AIP ${z.supAip}`;
    if (typeof body !== 'string' || body === '') out.push({ source, unknown: 'texte du SUP AIP non chargé' });
    else if (!finite(from) || from === null) out.push({ source, unknown: 'validité du SUP AIP illisible' });
    else {
      const r = supAipActivityPeriods(body, from, finite(to) ? to : Infinity, center);
      // Activé par NOTAM : sans NOTAM lié, la zone suit le briefing.
      if (r.byNotam && linked.length > 0) { /* les NOTAM liés décident */ } else if (r.byNotam) out.push(byNotamSource(source, briefing));
      else out.push({ source, ...r });
    }
  }
  const declared = propertyActivation(z.props);
  if (declared?.byNotam && linked.length === 0) out.push(byNotamSource('AIP', briefing));
  if (declared?.onRequest && linked.length === 0) out.push({ source: 'AIP', unknown: 'activable sur demande' });
  if (out.length === 0 && JUDGED_TYPES.has(upper(z.props.type))) {
    if (upper(z.props.type) === 'PROHIBITED') out.push({ source: 'AIP', periods: [[-Infinity, Infinity]] });
    else out.push({ source: 'AIP', unknown: 'horaires non publiés dans la couche' });
  }
  return out;
}

// Zone activée par NOTAM sans NOTAM d'activation : inactive pendant la validité du briefing.
function byNotamSource(source, briefing) {
  if (!briefing || !finite(briefing.validFromMs) || !finite(briefing.validToMs)) {
    return { source, unknown: 'activée par NOTAM : briefing NOTAM non chargé', byNotam: true };
  }
  return { source, periods: [], coveredFrom: briefing.validFromMs, coveredTo: briefing.validToMs, byNotam: true };
}

// Verdict des sources pour la fenêtre [s, e].
export function verdictAt(sources, [s, e]) {
  if (!sources || sources.length === 0) return null;
  for (const src of sources) {
    if (!src.periods) continue;
    const hit = src.periods.find((p) => p[0] < e && p[1] > s);
    if (hit) return { verdict: 'active', period: hit, source: src.source };
  }
  const unknowns = sources.filter((src) => src.unknown);
  // Briefing ne couvrant pas la fenêtre : l'absence de NOTAM ne prouve rien.
  const uncovered = sources.find((src) => src.coveredFrom !== undefined && (s < src.coveredFrom || e > src.coveredTo));
  if (unknowns.length) return { verdict: 'unknown', reason: unknowns[0].unknown, source: unknowns[0].source };
  if (uncovered) return { verdict: 'unknown', reason: 'heure de passage hors de la validité du briefing NOTAM', source: uncovered.source };
  let next = null;
  for (const src of sources) {
    for (const p of src.periods ?? []) {
      if (p[0] >= e && (!next || p[0] < next.period[0])) next = { period: p, source: src.source };
    }
  }
  return { verdict: 'inactive', next: next?.period ?? null, source: next?.source ?? sources[0].source };
}

// ---------------------------------------------------------------------------
// Traversées et verdicts de la route

function altitudeInside(z, altFt) {
  const lo = z.lower;
  const hi = z.upper;
  const loFt = !lo || lo.kind === 'sfc' || lo.kind === 'agl' ? (lo?.kind === 'agl' ? lo.ft : 0) : lo.ft;
  const hiFt = !hi || hi.kind === 'unl' ? Infinity : hi.ft;
  return altFt >= Math.min(loFt, hiFt) && altFt <= Math.max(loFt, hiFt);
}

// Intervalles [d0, d1] (NM depuis le départ) d'une zone sur une polyligne, dans ses limites
// verticales à l'altitude altitudeAtNm(d) (vérifiée tous les 0,5 NM au plus).
function crossingsOf(z, points, startNm, altitudeAtNm) {
  const out = [];
  let d = startNm;
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1];
    const b = points[i];
    const len = legLengthNm(a, b);
    for (const [t0, t1] of legInsideIntervals(a, b, z.polys, z.bbox)) {
      const d0 = d + t0 * len;
      const d1 = d + t1 * len;
      const steps = Math.max(2, Math.ceil((d1 - d0) / 0.5));
      let first = null;
      let last = null;
      for (let k = 0; k <= steps; k++) {
        const x = d0 + ((d1 - d0) * k) / steps;
        const alt = altitudeAtNm(x);
        if (!finite(alt) || altitudeInside(z, alt)) {
          if (first === null) first = x;
          last = x;
        }
      }
      if (first !== null) {
        const prev = out[out.length - 1];
        if (prev && first - prev.toNm < 1e-6) prev.toNm = last;
        else out.push({ fromNm: first, toNm: last, leg: i - 1 });
      }
    }
    d += len;
  }
  return out;
}

// Clé d'une zone : celle des espaces du profil (_id, id, sinon nom|type|classe|limites) ; une zone
// de SUP AIP par son numéro et son rang.
export function zoneKey(f, i = 0) {
  const p = f?.properties ?? {};
  if (p._id !== undefined && p._id !== null && p._id !== '') return String(p._id);
  if (f?.id !== undefined && f?.id !== null && f.id !== '') return String(f.id);
  if (p.supAip) return `sup:${p.supAip}:${p.zoneIndex ?? i}`;
  return [text(p.name) || 'ASP', text(p.type), text(p.class), text(p.lowerLimit), text(p.upperLimit)].join('|');
}

// Verdicts de la route. Entrées :
//   zones [Feature] (espaces, zones SUP AIP), notams [NOTAM normalisés], supTexts { 'nnn/aa': texte },
//   route [{lat, lng}], alternate {lat, lng} | null,
//   altitudeAtNm(d) ft, alternateAltitudeFt, minutesAtNm(d) minutes depuis le départ (null sans temps),
//   departureMs (null sans heure prévue), marginMin, nowMs (jour jugé sans heure), briefing { validFromMs, validToMs }.
// Rend { timesKnown, judgedAt: [s, e] | null, zones: [...] } trié par entrée.
export function routeZoneVerdicts({
  zones = [], notams = [], supTexts = {}, route = [], alternate = null,
  altitudeAtNm = () => NaN, alternateAltitudeFt = NaN, minutesAtNm = null,
  departureMs = null, marginMin = DEFAULT_MARGIN_MIN, nowMs, briefing = null, atMs = null,
} = {}) {
  const pts = route.filter((p) => finite(p?.lat) && finite(p?.lng));
  const prepared = [];
  zones.forEach((f, i) => {
    const z = prepareZone(f, zoneKey(f, i));
    if (z) prepared.push(z);
  });
  const { byZone, orphans } = linkNotamsToZones(notams, prepared);
  orphans.forEach((n, i) => {
    const f = notamAreaFeature(n);
    f.properties._notam = n;
    const z = prepareZone(f, `notam:${text(n.uid) || i}`);
    if (z) prepared.push(z);
  });
  let routeNm = 0;
  for (let i = 1; i < pts.length; i++) routeNm += legLengthNm(pts[i - 1], pts[i]);
  const alt = alternate && finite(alternate.lat) && finite(alternate.lng) && pts.length ? [pts[pts.length - 1], alternate] : null;
  const timesKnown = finite(departureMs) && typeof minutesAtNm === 'function';
  const margin = (finite(marginMin) ? marginMin : DEFAULT_MARGIN_MIN) * MIN_MS;
  const ref = finite(departureMs) ? departureMs : nowMs;
  const dayStart = Math.floor(ref / DAY_MS) * DAY_MS;
  const out = [];
  let judgedFrom = Infinity;
  let judgedTo = -Infinity;
  for (const z of prepared) {
    const crossings = [
      ...crossingsOf(z, pts, 0, altitudeAtNm),
      ...(alt ? crossingsOf(z, alt, routeNm, () => alternateAltitudeFt).map((c) => ({ ...c, alternate: true, leg: pts.length - 1 })) : []),
    ];
    if (crossings.length === 0) continue;
    const sources = zoneSources(z, { linked: byZone.get(z.key) ?? [], supTexts, briefing, refMs: ref });
    for (const c of crossings) {
      let entryMs = null;
      let exitMs = null;
      let window;
      if (timesKnown) {
        const m0 = minutesAtNm(c.fromNm);
        const m1 = minutesAtNm(c.toNm);
        entryMs = finite(m0) ? departureMs + m0 * MIN_MS : null;
        exitMs = finite(m1) ? departureMs + m1 * MIN_MS : null;
      }
      // Instant choisi (carte) : la zone y est jugée, quelles que soient ses heures de passage.
      if (finite(atMs)) window = [atMs, atMs + 1];
      else if (entryMs !== null && exitMs !== null) window = [entryMs - margin, exitMs + margin];
      else window = [dayStart, dayStart + DAY_MS];
      judgedFrom = Math.min(judgedFrom, window[0]);
      judgedTo = Math.max(judgedTo, window[1]);
      const v = verdictAt(sources, window);
      if (!v) continue;
      // Verdict aux seules heures de passage : « actif dans la marge » quand il diffère.
      if (entryMs !== null && exitMs !== null && !finite(atMs)) v.etaVerdict = verdictAt(sources, [entryMs, Math.max(exitMs, entryMs + 1)]).verdict;
      out.push({
        key: z.key, name: z.name, feature: z.feature, supAip: z.supAip, type: text(z.props.type),
        leg: c.leg, alternate: !!c.alternate, fromNm: c.fromNm, toNm: c.toNm, entryMs, exitMs, window,
        timesKnown: entryMs !== null, ...v,
      });
    }
  }
  out.sort((a, b) => a.fromNm - b.fromNm);
  return { timesKnown, judgedAt: out.length ? [judgedFrom, judgedTo] : null, zones: out };
}

// Verdict d'une zone à un instant (mode vol) ; null quand la zone n'a pas de source d'activité.
export function zoneVerdictNow(feature, { notams = [], supTexts = {}, briefing = null, nowMs }) {
  const z = prepareZone(feature, 'now');
  if (!z) return null;
  const { byZone } = linkNotamsToZones(notams, [z]);
  const sources = zoneSources(z, { linked: byZone.get('now') ?? [], supTexts, briefing, refMs: nowMs });
  return verdictAt(sources, [nowMs, nowMs + 1]);
}

export { mergePeriods };
