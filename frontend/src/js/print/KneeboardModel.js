// Modèle du kneeboard : données calculées à l'ouverture (log de navigation, carburant, heures,
// aérodromes, fréquences des espaces traversés) et pages carte le long de la route. Les parties
// pures sont à part : mise en forme (kneeboardFormat), aérodromes (kneeboardAirfields), espaces
// (kneeboardAirspaces), log et carburant (kneeboardNavLog).
import { state } from '../state.js';
import { two } from '../utils/format.js';
import { distNM, interpolate } from '../utils/geo.js';
import { LatLng } from '../map/geometry.js';
import { loadOptionalModule } from '../utils/optionalModule.js';
import { pageBoundsFromCenter } from './printGeometry.js';
import { isNum, VOR_TYPES } from './kneeboardFormat.js';
import {
  rawProps, text, icaoOf, featureLatLng, airfieldKey, ephemeris, airfieldSummary, enrouteCandidates, vorNotes,
} from './kneeboardAirfields.js';
import { routeAirspaceFreqs } from './kneeboardAirspaces.js';
import {
  legWindKt, legHeading, waypointRows, profileAltitudeAt, meanCruiseAltitudeFt, datacardFuel,
} from './kneeboardNavLog.js';

export const MAX_MAP_PAGES = 8;
export const KNEEBOARD_PAGE_MM = Object.freeze({ w: 148, h: 210 });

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
