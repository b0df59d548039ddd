// Aérodromes du kneeboard : éphémérides, détails d'une page aérodrome et résumé de la datacard
// tirés des propriétés openAIP, aérodromes en route le long du couloir et notes VOR d'un point.
import { two } from '../utils/format.js';
import { solarEvent, SUN_ALTITUDE_DEG, CIVIL_TWILIGHT_DEG } from '../utils/solar.js';
import { distNM, trueBearing } from '../utils/geo.js';
import { isNum, f3, fThousands, fFreq, freqTag, surfaceText } from './kneeboardFormat.js';

export const ENROUTE_CORRIDOR_NM = 8;
export const MAX_ENROUTE = 6;
export const VOR_RADIUS_NM = 100;
export const MAX_VOR_NOTES = 2;

export const MAX_FREQS_PER_AIRFIELD = 8;

const M_TO_FT = 3.28084;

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

export const rawProps = (f) => f?._sourceProperties ?? f?.properties ?? {};
export const text = (v) => (v === null || v === undefined ? '' : String(v));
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
