// Modèle du kneeboard : données calculées à l'ouverture (log de navigation, carburant, heures,
// aérodromes, fréquences des espaces traversés) et détails des pages aérodrome. Les fonctions
// pures sont exportées pour les pages PDF, l'aperçu et les essais.
import { state } from '../state.js';
import { two } from '../utils/format.js';
import { solarEvent, SUN_ALTITUDE_DEG, CIVIL_TWILIGHT_DEG } from '../utils/solar.js';
import { distNM, trueBearing, interpolate } from '../utils/geo.js';
import { LatLng } from '../map/geometry.js';
import { loadOptionalModule } from '../utils/optionalModule.js';
import { pageBoundsFromCenter } from './printGeometry.js';
import { limitText } from '../map/OaciTheme.js';
import { parseAirspaceLimit } from '../model/airspaceLimits.js';

export const ENROUTE_CORRIDOR_NM = 8;
export const MAX_ENROUTE = 6;
export const VOR_RADIUS_NM = 100;
export const MAX_VOR_NOTES = 2;
export const ASP_BBOX_MARGIN_DEG = 0.05;
export const ZONE_FLOOR_MARGIN_FT = 1500;
export const MAX_FREQS_PER_AIRFIELD = 8;
export const MAX_MAP_PAGES = 8;
export const KNEEBOARD_PAGE_MM = Object.freeze({ w: 148, h: 210 });
const M_TO_FT = 3.28084;

// --- Mise en forme ---

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
export const f3 = (v) => (isNum(v) ? String(Math.round(v)).padStart(3, '0') : '');
export const fNm = (v) => (isNum(v) ? String(Math.round(v)) : '');
export function fMS(min) {
  if (!isNum(min)) return '';
  const s = Math.round(min * 60);
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}
export function fHM(min) {
  if (min === null) return '—';
  const m = Math.round(isNum(min) ? min : 0);
  return `${Math.floor(m / 60)}h${two(m % 60)}`;
}
export const fAlt = (v) => (isNum(v) ? String(v) : '');
// Milliers séparés par une espace ASCII (la police du PDF n'a pas l'espace fine insécable).
export function fThousands(v) {
  if (!isNum(v)) return '';
  const n = Math.round(v);
  return String(Math.abs(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ' ').replace(/^/, n < 0 ? '-' : '');
}
export function fFreq(v) {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
  return isNum(n) ? n.toFixed(3) : String(v ?? '');
}

// Texte sûr pour la police standard du PDF (codage WinAnsi).
const SAFE_MAP = [[/[▸►▶➤➔→⇒⟶↦↳⤳]/g, '»'], [/[◂◄◀←]/g, '«'], [/[•●○∙]/g, '·']];
export function pdfSafe(text) {
  let s = String(text ?? '');
  for (const [re, to] of SAFE_MAP) s = s.replace(re, to);
  return s;
}

// --- Tables de codes ---

const FREQ_TAGS = ['APP', 'TRAFIC', 'ARR', 'CTR', 'CTAF', 'DEP', 'CTL', 'FIS', 'RADAR', 'GND', 'UNICOM', 'INFO', 'A/A', 'RADIO', 'TWR', 'ATIS', 'A/A'];
export const freqTag = (type) => FREQ_TAGS[Number(type)] ?? 'FREQ';
const ASP_TAGS = { 1: 'R', 2: 'D', 3: 'P', 4: 'CTR', 5: 'TMZ', 6: 'RMZ', 7: 'TMA', 8: 'TRA', 9: 'TSA', 10: 'FIR', 13: 'ATZ', 14: 'MATZ', 23: 'TIZ', 24: 'TIA', 26: 'CTA', 33: 'SIV' };
export const aspTag = (type) => ASP_TAGS[Number(type)] ?? 'ZONE';
export const INFO_TYPES = new Set([33]);
export const RADIO_ZONE_TYPES = new Set([4, 5, 6, 7, 13, 14, 26]);
export const VOR_TYPES = new Set([3, 4, 5, 6, 7, 8]);
const SURFACES = ['Asphalte', 'Béton', 'Herbe', 'Sable', 'Eau', 'Bitume', 'Brique', 'Macadam', 'Tôle', 'Gravier', 'Terre', 'Neige', 'Glace', 'Macadam', 'Sablon', 'Composite', 'Asphalte', 'Caillebotis', 'Gazon', '—'];
export const surfaceText = (code) => SURFACES[Number(code)] ?? '—';

// --- Éphémérides ---

const hhmm = (d) => (d ? `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}` : '—');

// Aube, lever, coucher, crépuscule civils (UTC « HH:MM », « — » sans événement).
export function ephemeris(lat, lon, dayMs) {
  const d = new Date(dayMs);
  const base = Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate());
  const sun = solarEvent(base, lat, lon, SUN_ALTITUDE_DEG);
  const civil = solarEvent(base, lat, lon, CIVIL_TWILIGHT_DEG);
  return { dawn: hhmm(civil?.rise), sunrise: hhmm(sun?.rise), sunset: hhmm(sun?.set), dusk: hhmm(civil?.set) };
}

// --- Aérodromes ---

const rawProps = (f) => f?._sourceProperties ?? f?.properties ?? {};
const text = (v) => (v === null || v === undefined ? '' : String(v));
export const icaoOf = (f) => text(rawProps(f).icaoCode || rawProps(f).icao || f?.properties?.icao).trim().toUpperCase();
export const featureLatLng = (f) => {
  const c = f?.geometry?.coordinates;
  return Array.isArray(c) && isNum(c[0]) && isNum(c[1]) ? { lat: c[1], lng: c[0] } : null;
};
export function airfieldKey(icao, latlng) {
  if (icao) return String(icao).toUpperCase();
  return latlng ? `${latlng.lat.toFixed(4)},${latlng.lng.toFixed(4)}` : '';
}

function elevationOf(p) {
  const e = p.elevation;
  if (e && typeof e === 'object' && isNum(Number(e.value))) {
    const v = Number(e.value);
    return Number(e.unit) === 1 ? { ft: Math.round(v), m: Math.round(v / M_TO_FT) } : { ft: Math.round(v * M_TO_FT), m: Math.round(v) };
  }
  if (isNum(e)) return p.elevationUnit === 'm' ? { ft: Math.round(e * M_TO_FT), m: Math.round(e) } : { ft: Math.round(e), m: Math.round(e / M_TO_FT) };
  return null;
}

export function declinationText(v) {
  if (!isNum(v)) return '';
  if (v === 0) return '0°';
  return `${Math.abs(v)}°${v > 0 ? 'E' : 'W'}`;
}

function coordPart(v, isLat) {
  const hemi = isLat ? (v < 0 ? 'S' : 'N') : v < 0 ? 'W' : 'E';
  const abs = Math.abs(v);
  let d = Math.floor(abs);
  let m = Math.round((abs - d) * 6000) / 100;
  if (m >= 60) { d += 1; m -= 60; }
  return `${hemi}${String(d).padStart(isLat ? 2 : 3, '0')}°${m.toFixed(2).padStart(5, '0')}'`;
}
export const coordText = (lat, lon) => `${coordPart(lat, true)}  ${coordPart(lon, false)}`;

function freqItems(p) {
  const list = Array.isArray(p.frequencies) ? p.frequencies.filter((f) => f && f.value !== undefined && f.value !== null && text(f.value) !== '') : [];
  const sorted = [...list.filter((f) => f.primary === true), ...list.filter((f) => f.primary !== true)];
  return sorted.map((f) => ({ tag: freqTag(f.type), name: text(f.name), value: fFreq(f.value), primary: f.primary === true }));
}

export const airfieldFreqList = (feature) => freqItems(rawProps(feature)).slice(0, MAX_FREQS_PER_AIRFIELD);

const distOf = (d) => (d && isNum(Number(d.value)) ? Number(d.value) : isNum(d) ? d : null);

function runwayRow(r) {
  const len = distOf(r.dimension?.length);
  const wid = distOf(r.dimension?.width);
  const extras = [];
  if (r.turnDirection === 1) extras.push('Tour gauche');
  else if (r.turnDirection === 0) extras.push('Tour droite');
  if (r.takeOffOnly === true) extras.push('Décollage seul');
  if (r.landingOnly === true) extras.push('Atterrissage seul');
  if (r.pilotCtrlLighting === true) extras.push('Éclairage pilotable');
  return {
    desig: text(r.designator),
    hdg: isNum(r.trueHeading) ? `${f3(r.trueHeading)}°` : '',
    dim: len !== null && wid !== null ? `${fThousands(len)} × ${fThousands(wid)} m` : '',
    surf: r.surface && r.surface.mainComposite !== undefined ? surfaceText(r.surface.mainComposite) : '',
    tora: distOf(r.declaredDistance?.tora),
    lda: distOf(r.declaredDistance?.lda),
    main: r.mainRunway === true,
    extras: extras.join(' · '),
  };
}

// Détails d'une page aérodrome à partir des propriétés openAIP brutes.
export function vacDetails(feature, dayMs = Date.now()) {
  const p = rawProps(feature);
  const ll = featureLatLng(feature);
  const elev = elevationOf(p);
  return {
    lat: ll?.lat ?? null,
    lon: ll?.lng ?? null,
    coordText: ll ? coordText(ll.lat, ll.lng) : '',
    elevFt: elev?.ft ?? null,
    elevM: elev?.m ?? null,
    hpa: elev ? Math.round(elev.m / 8.0) : null,
    declText: declinationText(p.magneticDeclination),
    freqs: freqItems(p),
    runways: (Array.isArray(p.runways) ? p.runways : []).filter((r) => r && typeof r === 'object').map(runwayRow),
    eph: ll ? ephemeris(ll.lat, ll.lng, dayMs) : null,
  };
}

function pickFreq(list, type) {
  const of = list.filter((f) => Number(f?.type) === type && text(f?.value) !== '');
  return of.find((f) => f.primary === true) ?? of[0] ?? null;
}

// Résumé départ / arrivée / dégagement de la datacard.
export function airfieldSummary(feature) {
  if (!feature) return { icao: '', name: '', gnd: '', twr: '', atis: '', rwy: '', elevFt: null };
  const p = rawProps(feature);
  const freqs = Array.isArray(p.frequencies) ? p.frequencies : [];
  const first = (types) => {
    for (const t of types) {
      const f = pickFreq(freqs, t);
      if (f) return fFreq(f.value);
    }
    return '';
  };
  const desig = [];
  for (const r of Array.isArray(p.runways) ? p.runways : []) {
    const d = text(r?.designator);
    if (d && !desig.includes(d)) desig.push(d);
  }
  return {
    icao: icaoOf(feature), name: text(p.name), gnd: first([9]), twr: first([14, 16, 12, 4]), atis: first([15, 11, 7]),
    rwy: desig.slice(0, 4).join('/'), elevFt: elevationOf(p)?.ft ?? null,
  };
}

// --- Distances à la route ---

// Distance d'un point à la polyligne (projection équirectangulaire locale par branche) et
// distance le long de la route du point le plus proche.
export function distanceToRoute(pt, routePts) {
  let best = { distNm: Infinity, alongNm: 0 };
  let along = 0;
  for (let i = 0; i + 1 < routePts.length; i++) {
    const a = routePts[i], b = routePts[i + 1];
    const k = 60 * Math.cos((a.lat * Math.PI) / 180);
    const bx = (b.lng - a.lng) * k, by = (b.lat - a.lat) * 60;
    const px = (pt.lng - a.lng) * k, py = (pt.lat - a.lat) * 60;
    const len2 = bx * bx + by * by;
    const f = len2 > 0 ? Math.max(0, Math.min(1, (px * bx + py * by) / len2)) : 0;
    const d = Math.hypot(px - f * bx, py - f * by);
    const legLen = Math.sqrt(len2);
    if (d < best.distNm) best = { distNm: d, alongNm: along + f * legLen };
    along += legLen;
  }
  return best;
}

export function enrouteCandidates(features, routePts, knownKeys = new Set()) {
  const out = [];
  for (const f of features ?? []) {
    if (f?.geometry?.type !== 'Point') continue;
    const icao = icaoOf(f);
    const ll = featureLatLng(f);
    if (!icao || !ll || knownKeys.has(icao)) continue;
    const d = distanceToRoute(ll, routePts);
    if (d.distNm <= ENROUTE_CORRIDOR_NM + 1e-9) out.push({ feature: f, icao, latlng: ll, ...d });
  }
  out.sort((a, b) => a.alongNm - b.alongNm);
  return out.slice(0, MAX_ENROUTE);
}

// Notes VOR d'un point : « ID 113,60 123°/45 », les 2 plus proches à 100 NM ou moins.
export function vorNotes(point, vors, declAt = () => 0) {
  const near = [];
  for (const v of vors) {
    const d = distNM(v.latlng, point);
    if (d <= VOR_RADIUS_NM + 1e-9) near.push({ v, d });
  }
  near.sort((a, b) => a.d - b.d);
  return near.slice(0, MAX_VOR_NOTES).map(({ v, d }) => {
    const decl = isNum(v.declination) ? v.declination : declAt(v.latlng.lat, v.latlng.lng) ?? 0;
    const qdr = (((Math.round(trueBearing(v.latlng, point) - decl)) % 360) + 360) % 360;
    return `${v.ident} ${Number(v.freq).toFixed(2).replace('.', ',')} ${f3(qdr)}°/${Math.round(d)}`;
  });
}

// --- Espaces aériens ---

// Limites openAIP brutes lues comme le thème les écrit (mètres convertis en pieds).
export function limitFt(limit) {
  if (!limit || typeof limit !== 'object' || !isNum(Number(limit.value))) return null;
  const parsed = parseAirspaceLimit(limitText(limit));
  return parsed && Number.isFinite(parsed.ft) ? parsed.ft : null;
}
export function limitLabel(limit) {
  const ft = limitFt(limit);
  if (ft === null) return '';
  const v = Number(limit.value);
  if (Number(limit.unit) === 6) return `FL${String(Math.round(v)).padStart(3, '0')}`;
  if (v === 0 && Number(limit.referenceDatum) === 0) return 'SFC';
  return `${Math.round(ft)} ft${Number(limit.referenceDatum) === 0 ? ' AGL' : ''}`;
}
export const baseAirspaceName = (name) => String(name ?? '').replace(/ \d+(?:\.\d+)?[A-Z]?$/, '');

// Fusion des enregistrements de même nom de base et même fréquence ; tri par plancher puis nom.
export function mergeAirspaceFreqs(records) {
  const map = new Map();
  for (const r of records) {
    const base = baseAirspaceName(r.name);
    const k = `${base}|${r.value}`;
    const cur = map.get(k);
    if (!cur) {
      map.set(k, { ...r, name: base });
      continue;
    }
    if (r.lowerFt !== null && (cur.lowerFt === null || r.lowerFt < cur.lowerFt)) Object.assign(cur, { lowerFt: r.lowerFt, lower: r.lower });
    if (r.upperFt !== null && (cur.upperFt === null || r.upperFt > cur.upperFt)) Object.assign(cur, { upperFt: r.upperFt, upper: r.upper });
  }
  return [...map.values()].sort((a, b) => (a.lowerFt ?? 0) - (b.lowerFt ?? 0) || a.name.localeCompare(b.name));
}

function geometryBbox(g) {
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  const walk = (c) => {
    if (typeof c[0] === 'number') {
      x0 = Math.min(x0, c[0]); x1 = Math.max(x1, c[0]); y0 = Math.min(y0, c[1]); y1 = Math.max(y1, c[1]);
    } else c.forEach(walk);
  };
  if (g?.coordinates) walk(g.coordinates);
  return { x0, y0, x1, y1 };
}

// Fréquences des SIV et des zones radio traversés ; intersects(lineCoords, feature) → booléen.
export function routeAirspaceFreqs(features, routePts, { maxProfileFt = null, intersects } = {}) {
  const info = [], zones = [];
  if (routePts.length < 2 || typeof intersects !== 'function') return { info, zones };
  const line = routePts.map((p) => [p.lng, p.lat]);
  const rb = geometryBbox({ coordinates: line });
  const m = ASP_BBOX_MARGIN_DEG;
  for (const f of features ?? []) {
    const p = f?.properties ?? {};
    const type = Number(p.type);
    const isInfo = INFO_TYPES.has(type);
    if (!isInfo && !RADIO_ZONE_TYPES.has(type)) continue;
    const freqs = Array.isArray(p.frequencies) ? p.frequencies.filter((q) => q && text(q.value) !== '') : [];
    if (!freqs.length || !f.geometry) continue;
    const lowerFt = limitFt(p.lowerLimit);
    if (!isInfo && lowerFt !== null && isNum(maxProfileFt) && lowerFt > maxProfileFt + ZONE_FLOOR_MARGIN_FT) continue;
    const b = geometryBbox(f.geometry);
    if (b.x1 < rb.x0 - m || b.x0 > rb.x1 + m || b.y1 < rb.y0 - m || b.y0 > rb.y1 + m) continue;
    if (!intersects(line, f)) continue;
    const chosen = isInfo ? freqs : [freqs.find((q) => q.primary === true) ?? freqs[0]];
    for (const q of chosen) {
      (isInfo ? info : zones).push({
        type, tag: aspTag(type), name: text(p.name), freqName: text(q.name), value: fFreq(q.value),
        lowerFt, upperFt: limitFt(p.upperLimit), lower: limitLabel(p.lowerLimit), upper: limitLabel(p.upperLimit),
      });
    }
  }
  return { info: mergeAirspaceFreqs(info), zones: mergeAirspaceFreqs(zones) };
}

// --- Pages carte ---

// Centres des pages carte A5 portrait le long de la route (au plus 8).
export function kneeboardMapPages(points, scale) {
  const pts = points.filter((p) => p && isNum(p.lat) && isNum(p.lng));
  if (!pts.length) return [];
  const lat0 = Math.min(...pts.map((p) => p.lat)), lat1 = Math.max(...pts.map((p) => p.lat));
  const lng0 = Math.min(...pts.map((p) => p.lng)), lng1 = Math.max(...pts.map((p) => p.lng));
  const center = { lat: (lat0 + lat1) / 2, lng: (lng0 + lng1) / 2 };
  const sample = pageBoundsFromCenter(center, scale, KNEEBOARD_PAGE_MM.w, KNEEBOARD_PAGE_MM.h);
  const pageLat = sample.nw.lat - sample.se.lat;
  const pageLng = sample.se.lng - sample.nw.lng;
  const rows = Math.max(1, Math.ceil((lat1 - lat0) / (pageLat * 0.9)));
  const cols = Math.max(1, Math.ceil((lng1 - lng0) / (pageLng * 0.9)));
  if (rows * cols === 1) return [center];
  const step = Math.max(0.5, (pageLat * 60) / 4);
  const samples = [];
  let cum = 0;
  for (let i = 0; i + 1 < pts.length; i++) {
    const a = pts[i], b = pts[i + 1];
    const leg = distNM(a, b);
    const n = Math.max(1, Math.ceil(leg / step));
    for (let j = 0; j < n; j++) samples.push({ p: interpolate(new LatLng(a.lat, a.lng), new LatLng(b.lat, b.lng), j / n), d: cum + (leg * j) / n });
    cum += leg;
  }
  samples.push({ p: pts[pts.length - 1], d: cum });
  const candidates = [];
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < cols; c++) {
      const cc = { lat: lat1 - ((r + 0.5) * (lat1 - lat0)) / rows, lng: lng0 + ((c + 0.5) * (lng1 - lng0)) / cols };
      const b = pageBoundsFromCenter(cc, scale, KNEEBOARD_PAGE_MM.w, KNEEBOARD_PAGE_MM.h);
      let first = Infinity;
      for (const s of samples) {
        if (s.p.lat <= b.nw.lat && s.p.lat >= b.se.lat && s.p.lng >= b.nw.lng && s.p.lng <= b.se.lng) first = Math.min(first, s.d);
      }
      if (first < Infinity) candidates.push({ center: cc, first });
    }
  }
  candidates.sort((a, b) => a.first - b.first);
  return candidates.slice(0, MAX_MAP_PAGES).map((c) => c.center);
}

// --- Petits champs du modèle ---

export function navNameFrom(navName, firstLabel, lastLabel) {
  const own = String(navName ?? '').trim();
  if (own) return own;
  return [firstLabel, lastLabel].map((s) => String(s ?? '')).join(' ▸ ').trim().replace(/^▸\s*/, '').replace(/\s*▸$/, '').trim();
}

export function flightDay(plannedAt, now = Date.now()) {
  return isNum(plannedAt) && plannedAt > 0 ? plannedAt : now;
}
export function dateText(ms) {
  const d = new Date(ms);
  return `${two(d.getDate())}/${two(d.getMonth() + 1)}/${two(d.getFullYear() % 100)}`;
}

// --- Cap corrigé du vent ---

const LEG_WIND_STEPS = 16;
const norm360 = (deg) => ((Math.round(deg) % 360) + 360) % 360;

// Vecteur du vent (est, nord ; kt, vers où il souffle) à une distance, linéaire entre échantillons.
function windVectorAt(samples, d) {
  const ok = (s) => isNum(s?.uKt) && isNum(s?.vKt);
  if (d <= samples[0].distanceNm) return ok(samples[0]) ? samples[0] : null;
  for (let i = 1; i < samples.length; i++) {
    const a = samples[i - 1], b = samples[i];
    if (d <= b.distanceNm + 1e-9) {
      if (!ok(a) || !ok(b)) return null;
      const r = b.distanceNm > a.distanceNm ? Math.min(1, Math.max(0, (d - a.distanceNm) / (b.distanceNm - a.distanceNm))) : 0;
      return { uKt: a.uKt + (b.uKt - a.uKt) * r, vKt: a.vKt + (b.vKt - a.vKt) * r };
    }
  }
  const last = samples[samples.length - 1];
  return ok(last) ? last : null;
}

// Vent moyen d'une branche ; null quand un échantillon de la branche n'a pas son vecteur.
export function legWindKt(samples, startNm, lengthNm) {
  if (!Array.isArray(samples) || samples.length === 0 || !isNum(startNm) || !isNum(lengthNm)) return null;
  let u = 0, v = 0;
  for (let k = 0; k < LEG_WIND_STEPS; k++) {
    const w = windVectorAt(samples, startNm + ((k + 0.5) * Math.max(0, lengthNm)) / LEG_WIND_STEPS);
    if (!w) return null;
    u += w.uKt;
    v += w.vKt;
  }
  return { uKt: u / LEG_WIND_STEPS, vKt: v / LEG_WIND_STEPS };
}

// Cap vrai (degrés) qui tient la route vraie courseDeg à la vitesse propre tasKt dans le vent
// wind ; null quand le vent traversier égale ou dépasse la vitesse propre.
export function windCorrectedHeading(courseDeg, tasKt, wind) {
  if (!isNum(courseDeg) || !(tasKt > 0) || !wind || !isNum(wind.uKt) || !isNum(wind.vKt)) return null;
  const c = (courseDeg * Math.PI) / 180;
  // Composante traversière, positive quand le vent pousse vers la droite de la route.
  const cross = wind.uKt * Math.cos(c) - wind.vKt * Math.sin(c);
  if (Math.abs(cross) >= tasKt) return null;
  return courseDeg - (Math.asin(cross / tasKt) * 180) / Math.PI;
}

// Cap magnétique d'une branche : la route, corrigée du vent quand windAt le connaît.
function legHeading(a, b, startNm, lengthNm, { declAt = () => 0, windAt = null, tasAt = null }) {
  const mid = interpolate(new LatLng(a.lat, a.lng), new LatLng(b.lat, b.lng), 0.5);
  const decl = declAt(mid.lat, mid.lng) ?? 0;
  const course = trueBearing(a, b);
  const wind = windAt ? windAt(startNm, lengthNm) : null;
  const heading = wind && tasAt ? windCorrectedHeading(course, tasAt(startNm + lengthNm / 2), wind) : null;
  return { crs: norm360(course - decl), hdg: norm360((heading ?? course) - decl), windCorrected: heading !== null };
}

// Rangées du log à partir des points, des minutes par branche (null : branche infaisable, le vent
// traversier égale ou dépasse la vitesse propre) et des fonctions d'altitude, de déclinaison et,
// quand le vent prévu est compté, du vent et de la vitesse propre par branche.
export function waypointRows(points, names, { legMinutes, altitudeAt, declAt = () => 0, vors = [], windAt = null, tasAt = null }) {
  const rows = [];
  let cumNm = 0, cumMin = 0;
  for (let i = 0; i < points.length; i++) {
    const row = { idx: i + 1, name: names[i], legAltFt: null, hdg: null, crs: null, windCorrected: false, unflyable: false, distNm: null, eteMin: null, cumNm: 0, cumMin: 0, vors: vors[i] ?? [] };
    if (i > 0) {
      const a = points[i - 1], b = points[i];
      const d = distNM(a, b);
      row.distNm = d;
      row.unflyable = legMinutes[i - 1] === null;
      row.eteMin = row.unflyable ? null : legMinutes[i - 1] ?? 0;
      row.legAltFt = altitudeAt ? altitudeAt(cumNm + d / 2) : null;
      Object.assign(row, legHeading(a, b, cumNm, d, { declAt, windAt, tasAt }));
      cumNm += d;
      cumMin = cumMin === null || row.unflyable ? null : cumMin + row.eteMin;
    }
    row.cumNm = cumNm;
    row.cumMin = cumMin;
    rows.push(row);
  }
  return rows;
}

// Titre de la colonne des caps : « Hdg°M » quand chaque branche est corrigée du vent, sinon
// « Crs°M » (route magnétique).
export function headingColumnTitle(model) {
  const legs = [...(model?.waypoints ?? []).slice(1), ...(model?.altnLeg ? [model.altnLeg] : [])];
  return legs.length > 0 && legs.every((l) => l.windCorrected === true) ? 'Hdg°M' : 'Crs°M';
}

// Altitude du profil à une distance (linéaire entre points ; bornée aux extrémités).
export function profileAltitudeAt(profilePoints, d) {
  const pts = Array.isArray(profilePoints) ? profilePoints : [];
  if (!pts.length) return null;
  if (d <= pts[0].distNm) return Math.round(pts[0].altitudeFt);
  for (let i = 1; i < pts.length; i++) {
    if (d <= pts[i].distNm) {
      const a = pts[i - 1], b = pts[i];
      const f = b.distNm > a.distNm ? (d - a.distNm) / (b.distNm - a.distNm) : 0;
      return Math.round(a.altitudeFt + (b.altitudeFt - a.altitudeFt) * f);
    }
  }
  return Math.round(pts[pts.length - 1].altitudeFt);
}

// --- Carburant ---

// Altitude moyenne de croisière : moyenne des paliers du profil pondérée par leur longueur ;
// sans palier, l'altitude par défaut de l'avion (0 sans elle).
export function meanCruiseAltitudeFt(segments, defaultAltitudeFt = 0) {
  let len = 0, sum = 0;
  for (const s of Array.isArray(segments) ? segments : []) {
    const d = Number(s?.toNm) - Number(s?.fromNm);
    if (!(d > 0) || !isNum(s.fromAltitudeFt) || s.fromAltitudeFt !== s.toAltitudeFt) continue;
    len += d;
    sum += d * s.fromAltitudeFt;
  }
  if (len > 0) return sum / len;
  const def = Number(defaultAltitudeFt);
  return Number.isFinite(def) && def > 0 ? def : 0;
}

// Chiffres carburant de la datacard depuis le bilan de la route (routeSummary) : minimum,
// carburant chargé, autonomie sur l'utilisable chargé au débit de croisière.
// Minimum inconnu (débit de croisière inconnu, branche infaisable) : sa raison, à imprimer.
// Carburant chargé tout inutilisable : autonomie nulle.
export const MIN_UNKNOWN_REASONS = Object.freeze({
  noBurn: 'débit de croisière inconnu',
  unflyable: 'branche infaisable (vent traversier)',
});
export function datacardFuel(summary, burnLph) {
  const pos = (v) => (isNum(v) && v > 0 ? v : null);
  const consoLph = pos(burnLph);
  const usable = pos(summary?.usable);
  const fobL = pos(summary?.loaded);
  const minReason = MIN_UNKNOWN_REASONS[summary?.minimumUnknown] ?? null;
  let autonMin = usable && consoLph ? (usable / consoLph) * 60 : null;
  if (fobL && isNum(summary?.usable) && summary.usable <= 0) autonMin = 0;
  return {
    consoLph,
    minL: minReason ? null : pos(summary?.minimum),
    minReason,
    fobL,
    autonMin,
  };
}

// --- Construction ---

async function safe(label, fn, fallback) {
  try {
    return await fn();
  } catch (err) {
    if (label) console.warn(label, err?.message ?? err);
    return fallback;
  }
}

function nearestFeature(features, pt, maxNm) {
  let best = null, bestD = Infinity;
  for (const f of features ?? []) {
    const ll = featureLatLng(f);
    if (!ll) continue;
    const d = distNM(ll, pt);
    if (d <= maxNm && d < bestD) { best = f; bestD = d; }
  }
  return best;
}

function entry(feature, role, latlng) {
  const icao = icaoOf(feature);
  return { key: airfieldKey(icao, latlng), icao, name: text(rawProps(feature).name), role, latlng, feature, wx: true, vac: role !== 'enroute' };
}

// Modèle complet du kneeboard ; seule une erreur hors des recherches le rejette.
export async function buildKneeboardModel({ now = Date.now() } = {}) {
  const pts = (state.routePoints ?? []).map((p) => ({ lat: p.lat, lng: p.lng, label: p.label ?? p.name ?? '' }));
  const altn = state.alternateAirport && isNum(state.alternateAirport.lat) ? state.alternateAirport : null;
  const [gdm, aircraftMgr, timingMod, geo, overlayMod] = await Promise.all([
    loadOptionalModule('data/GeojsonDataManager.js'),
    loadOptionalModule('storage/AircraftManager.js'),
    loadOptionalModule('route/RouteTiming.js'),
    loadOptionalModule('utils/geo.js'),
    loadOptionalModule('map/VectorOverlayManager.js'),
  ]);
  const load = (key) => gdm?.loadManagedGeojson ? gdm.loadManagedGeojson(key) : Promise.reject(new Error('couches indisponibles'));
  const declAt = (lat, lng) => geo?.getMagneticDeclination?.(lat, lng) ?? 0;
  const aircraft = aircraftMgr?.getSelectedAircraftProfile?.() ?? null;
  const timing = timingMod?.createRouteTiming ? timingMod.createRouteTiming({ aircraft }) : null;

  const apt = await safe('[Kneeboard] aérodromes:', () => load('apt'), { features: [] });
  const aptFeatures = apt?.features ?? [];

  // Noms des points : le point utilisateur posé sur le point, sinon l'aérodrome, la balise ou le
  // point de report le plus proche à 0,8 NM, sinon le libellé du point.
  const [nav, rpp, userWpts] = await Promise.all([
    safe(null, () => load('nav'), { features: [] }),
    safe(null, () => load('rpp'), { features: [] }),
    loadOptionalModule('storage/UserWaypointsManager.js'),
  ]);
  const lookup = [...aptFeatures, ...(nav?.features ?? []), ...(rpp?.features ?? [])];
  const userName = (p) => {
    try {
      return text(userWpts?.findUserWaypointAt?.(p)?.name).trim();
    } catch {
      return '';
    }
  };
  const rawNames = pts.map((p) => {
    const own = userName(p);
    if (own) return own;
    const f = nearestFeature(lookup, p, 0.8);
    return f ? (icaoOf(f) || text(rawProps(f).identifier) || text(rawProps(f).name)) : text(p.label).trim();
  });
  const names = rawNames.map((n, i) => n || `WPT${i + 1}`);

  const lengthNm = timing?.routeLengthNm ?? pts.slice(1).reduce((s, p, i) => s + distNM(pts[i], p), 0);
  const legMinutes = [];
  let done = 0;
  for (let i = 0; i + 1 < pts.length; i++) {
    const len = distNM(pts[i], pts[i + 1]);
    const seg = timing ? timing.segment(done, len) : null;
    legMinutes.push(!seg ? 0 : seg.unflyable ? null : seg.segMin);
    done += len;
  }
  const profilePoints = (timing?.plan?.points ?? []).map((q) => ({ distNm: q.distNm ?? q.distanceNm ?? q.x ?? 0, altitudeFt: q.altitudeFt ?? q.altFt ?? q.y ?? 0 }));
  const maxProfileFt = profilePoints.length ? Math.max(...profilePoints.map((q) => q.altitudeFt)) : null;

  const vors = await safe(null, async () => {
    const fc = await load('nav');
    return (fc?.features ?? []).filter((f) => VOR_TYPES.has(Number(f.properties?.type)) && featureLatLng(f) && isNum(Number(f.properties?.frequency?.value)))
      .map((f) => ({ latlng: featureLatLng(f), ident: text(f.properties.identifier), freq: Number(f.properties.frequency.value), declination: f.properties.magneticDeclination }));
  }, []);
  const vorPerPoint = await safe(null, () => pts.map((p) => vorNotes(p, vors, declAt)), []);
  const windOn = state.useForecastWind === true && Array.isArray(state.routeWindSamples) && state.routeWindSamples.length > 0;
  const windAt = windOn ? (start, len) => legWindKt(state.routeWindSamples, start, len) : null;
  const tasAt = (d) => timing?.performanceAt?.(d)?.groundSpeedKt ?? null;
  const waypoints = waypointRows(pts, names, { legMinutes, altitudeAt: profilePoints.length ? (d) => profileAltitudeAt(profilePoints, d) : null, declAt, vors: vorPerPoint, windAt, tasAt });

  let altnLeg = null;
  if (altn && pts.length) {
    const last = pts[pts.length - 1];
    const d = distNM(last, altn);
    // Le vent prévu s'arrête à l'arrivée : la branche de dégagement prend celui de l'arrivée.
    const arrivalWind = windAt ? () => windAt(lengthNm, 0) : null;
    // Vitesse propre du dégagement : celle de son intégration (1 NM en segMin minutes).
    const altTas = () => {
      const oneNmMin = timing?.segment(lengthNm, 1, true).segMin;
      return oneNmMin > 0 ? 60 / oneNmMin : null;
    };
    altnLeg = {
      ...legHeading(last, altn, lengthNm, d, { declAt, windAt: arrivalWind, tasAt: altTas }),
      distNm: d,
      eteMin: timing ? timing.segment(lengthNm, d, true).segMin : 0,
    };
  }

  const depF = state.departureIsAirport && pts.length ? nearestFeature(aptFeatures, pts[0], 1.5) : null;
  const arrF = state.arrivalIsAirport && pts.length ? nearestFeature(aptFeatures, pts[pts.length - 1], 1.5) : null;
  const altF = altn ? nearestFeature(aptFeatures, altn, 2.5) : null;
  const airfields = [];
  for (const [f, role] of [[depF, 'dep'], [arrF, 'arr'], [altF, 'altn']]) {
    if (!f) continue;
    const e = entry(f, role, featureLatLng(f));
    if (!airfields.some((a) => a.key === e.key)) airfields.push(e);
  }
  await safe('[Kneeboard] détection aérodromes en route:', () => {
    for (const c of enrouteCandidates(aptFeatures, pts, new Set(airfields.map((a) => a.icao)))) airfields.push(entry(c.feature, 'enroute', c.latlng));
  });

  const routeAsp = await safe('[Kneeboard] espaces aériens:', async () => {
    const turf = globalThis.turf;
    if (!turf || pts.length < 2) return { info: [], zones: [] };
    const fc = await load('asp');
    const all = altn ? [...pts, altn] : pts;
    return routeAirspaceFreqs(fc?.features ?? [], all, {
      maxProfileFt,
      intersects: (line, f) => turf.booleanIntersects(turf.lineString(line), f),
    });
  }, { info: [], zones: [] });

  const totalMin = legMinutes.includes(null) ? null : legMinutes.reduce((s, m) => s + m, 0);
  let headwindKt = null;
  if (windOn && lengthNm > 0 && timingMod?.windComponentAtDistance) {
    let sum = 0;
    for (let k = 0; k < 200; k++) sum += timingMod.windComponentAtDistance(state.routeWindSamples, ((k + 0.5) * lengthNm) / 200);
    headwindKt = -(sum / 200);
  }

  const day = flightDay(state.plannedDepartureAt, now);
  const first = pts[0], last = pts[pts.length - 1];
  // Carburant : le bilan de la route du panneau (même calcul, mêmes chiffres).
  const summaryMod = await loadOptionalModule('route/routeSummary.js');
  const summary = aircraft && summaryMod?.routeSummary ? summaryMod.routeSummary(aircraft, state.routePoints, state) : null;
  const cruiseFt = meanCruiseAltitudeFt(timing?.plan?.segments, aircraft?.defaultAltitudeFt);
  const perf = await safe(null, () => aircraftMgr?.selectedAircraftPerformance?.(cruiseFt) ?? null, null);
  const fuel = datacardFuel(summary, perf?.fuelBurnLph);

  const annMod = await loadOptionalModule('ui/annotationItems.js');
  const ann = await safe(null, () => annMod?.getAnnotations?.() ?? [], []);
  const freqs = ann.filter((a) => a.type === 'frequency').map((a) => ({ label: text(a.label), freq: text(a.frequency), note: text(a.note) }));
  const reps = ann.filter((a) => a.type === 'report-point').map((a) => ({ code: text(a.code), label: text(a.label), note: text(a.note) }));
  void overlayMod;

  return {
    navName: navNameFrom(state.currentNavName, rawNames[0], rawNames[rawNames.length - 1]),
    date: dateText(day),
    immat: text(aircraft?.registration).trim(),
    type: text(aircraft?.flightPlan?.icaoType || aircraft?.icaoType || aircraft?.name).trim(),
    pilot: '',
    windOn,
    gsAvgKt: totalMin > 0 ? (lengthNm / totalMin) * 60 : null,
    headwindKt,
    fuel,
    sr: first ? ephemeris(first.lat, first.lng, day).sunrise : '—',
    ss: last ? ephemeris(last.lat, last.lng, day).sunset : '—',
    waypoints,
    altnLeg,
    altnVors: altn ? vorNotes(altn, vors, declAt) : [],
    airfields,
    routeAsp,
    dep: airfieldSummary(depF),
    arr: airfieldSummary(arrF),
    altn: airfieldSummary(altF),
    freqs,
    reps,
    totals: { distNm: lengthNm, timeMin: totalMin },
    mapScale: 250000,
    day,
  };
}
