// État du document kneeboard : pages retenues, synthèse des fréquences, nombre de pages et
// chargements uniques (météo, NOTAM, diagrammes VAC) partagés par l'aperçu et le PDF.
import {
  aerodromesFromAeroPib, fetchAeroNotams, fetchRouteNotams, isFrenchIcao, sectionsFromRoutePib,
  sofiaWaypoint,
} from '../data/SiaFranceManager.js';
import { state } from '../state.js';
import { optionalFunction } from '../utils/optionalModule.js';
import { failureReason, failureReasonOrOwn } from '../utils/outsideFailure.js';
import { kneeboardMapPages } from './KneeboardModel.js';
import { airfieldFreqList } from './kneeboardAirfields.js';

export const ROLE_LABELS = Object.freeze({ dep: 'DÉPART', arr: 'ARRIVÉE', altn: 'DÉGAGEMENT', enroute: 'EN ROUTE' });

// --- État du document ---

export function frequencySynthesis(model) {
  const airfields = model.airfields
    .map((a) => ({ icao: a.icao, name: a.name, role: a.role, roleLabel: ROLE_LABELS[a.role], freqs: airfieldFreqList(a.feature) }))
    .filter((a) => a.freqs.length);
  const info = model.routeAsp?.info ?? [];
  const zones = model.routeAsp?.zones ?? [];
  return { airfields, info, zones, hasContent: airfields.length + info.length + zones.length > 0 };
}

export const hasFrenchAirfield = (model) => model.airfields.some((a) => isFrenchIcao(a.icao));

export function createDocState(model) {
  return {
    view: 'datacard',
    freqOn: frequencySynthesis(model).hasContent,
    weatherOn: model.airfields.length > 0,
    notamOn: hasFrenchAirfield(model),
    mapOn: true,
    separate: { format: 'a4-landscape', scale: 500000 },
    weather: null,
    notam: null,
    vacSvg: new Map(),
    mapPages: null,
    // Verdicts d'activité des zones tels que le panneau de la route les montrait.
    zoneActivity: state.routeZoneActivity?.zones?.length ? state.routeZoneActivity : null,
    zoneActivityPoints: (state.routePoints ?? []).map((p) => ({ name: p?.name ?? p?.label ?? '' })),
    zonesOn: true,
  };
}

export function mapPageCenters(model) {
  const pts = [...state.routePoints];
  if (state.alternateAirport && Number.isFinite(state.alternateAirport.lat)) pts.push(state.alternateAirport);
  return kneeboardMapPages(pts, model.mapScale);
}

export function mapPageCount(model, doc) {
  if (doc.mapPages?.scale === model.mapScale) return doc.mapPages.count;
  let count;
  try {
    count = mapPageCenters(model).length;
  } catch {
    count = 1;
  }
  doc.mapPages = { scale: model.mapScale, count };
  return count;
}

export function pageCount(model, doc) {
  return 1
    + (doc.freqOn && frequencySynthesis(model).hasContent ? 1 : 0)
    + (doc.weatherOn && model.airfields.some((a) => a.wx) ? 1 : 0)
    + (doc.notamOn && hasFrenchAirfield(model) ? 1 : 0)
    + (doc.zoneActivity && doc.zonesOn ? 1 : 0)
    + model.airfields.filter((a) => a.vac).length
    + (doc.mapOn ? mapPageCount(model, doc) : 0);
}

// --- Chargements uniques ---

// Un échec d'un service extérieur garde sa raison courte (le détail va au journal) ; un texte
// propre au module (`own`) passe tel quel.
function failureMessage(service, err) {
  if (err?.own) return String(err.message);
  console.warn(`[kneeboard] ${service}:`, err?.message ?? err);
  return failureReason(service, err);
}

function once(doc, field, start, service) {
  const cur = doc[field];
  if (cur?.status === 'ready' || cur?.status === 'error') return Promise.resolve(cur);
  if (cur?.status === 'loading') return cur.promise;
  const promise = start().then(
    (value) => (doc[field] = { status: 'ready', ...value }),
    (err) => (doc[field] = { status: 'error', message: failureMessage(service, err) }),
  );
  doc[field] = { status: 'loading', promise };
  return promise;
}

// METAR / TAF de tous les terrains de la liste, par le cache météo commun ; l'heure de relève est
// celle de la réponse d'origine quand elle vient du cache.
export function loadWeather(model, doc, { now = Date.now, loader = null } = {}) {
  return once(doc, 'weather', async () => {
    const load = loader ?? (await optionalFunction('weather/MetarTafLayer.js', 'loadMetarTafForAirports'));
    if (!load) throw Object.assign(new Error('module météo indisponible'), { own: true });
    const airports = model.airfields.filter((a) => a.icao).map((a) => ({ icao: a.icao, name: a.name }));
    const answer = await load(airports);
    const ageMs = Number.isFinite(answer?.ageMs) && answer.ageMs > 0 ? answer.ageMs : 0;
    return { metars: answer?.metars ?? {}, tafs: answer?.tafs ?? {}, fetchedAt: now() - ageMs, fromCache: answer?.fromCache === true };
  }, 'metar');
}

export function notamRequest(model) {
  const dep = model.airfields.find((a) => a.role === 'dep' && isFrenchIcao(a.icao));
  const arr = model.airfields.find((a) => a.role === 'arr' && isFrenchIcao(a.icao));
  if (dep && arr && dep.icao !== arr.icao && state.routePoints.length >= 2) {
    const mids = state.routePoints.slice(1, -1).map((p) => sofiaWaypoint(p)).filter((s) => s);
    const alternates = model.airfields.filter((a) => a.role === 'altn' && isFrenchIcao(a.icao)).map((a) => a.icao);
    return { mode: 'route', items: [dep.icao, ...mids, arr.icao], alternates };
  }
  const codes = [...new Set(model.airfields.map((a) => a.icao).filter((c) => isFrenchIcao(c)))];
  return { mode: 'aero', codes };
}

export const pibMeta = (pib) => ({ productionDate: pib?.dateProd ?? '', validFrom: pib?.validFrom ?? '', validTo: pib?.validTo ?? '', count: Number.isFinite(pib?.nbNotams) ? pib.nbNotams : null });

export function loadNotam(model, doc) {
  return once(doc, 'notam', async () => {
    const req = notamRequest(model);
    if (req.mode === 'route') {
      const pib = await fetchRouteNotams(req.items, { alternates: req.alternates });
      return { mode: 'route', pib, blocks: sectionsFromRoutePib(pib), fetchedAt: Date.now() };
    }
    if (!req.codes.length) throw Object.assign(new Error('Aucun aérodrome français sur cette navigation.'), { own: true });
    const pib = await fetchAeroNotams(req.codes);
    const blocks = aerodromesFromAeroPib(pib).map((ad) => {
      const a = model.airfields.find((x) => x.icao === ad.code);
      return { title: ad.code, subtitle: [a ? ROLE_LABELS[a.role] : '', ad.name].filter((s) => s).join(' · '), categories: ad.categories };
    });
    return { mode: 'aero', pib, blocks, fetchedAt: Date.now() };
  }, 'notam');
}

export function loadDiagram(doc, a) {
  const cur = doc.vacSvg.get(a.key);
  if (cur?.status === 'ready' || cur?.status === 'error') return Promise.resolve(cur);
  if (cur?.status === 'loading') return cur.promise;
  const promise = (async () => {
    const fn = await optionalFunction('map/AirfieldDiagram.js', 'loadAirfieldDiagramSvg');
    if (!fn) throw new Error('module indisponible');
    return { status: 'ready', svg: await fn(a.feature) };
  })().catch((err) => ({ status: 'error', message: failureReasonOrOwn('airfieldPlan', err) }))
    .then((v) => (doc.vacSvg.set(a.key, v), v));
  doc.vacSvg.set(a.key, { status: 'loading', promise });
  return promise;
}

// Carte météo d'un terrain ; ages : {metar, taf} → {minutes, expired} (statuts d'âge de la météo).
export function weatherItem(a, w, ages = {}) {
  const code = String(a.icao ?? '').toUpperCase();
  const metar = w?.metars?.[code] ?? null;
  const taf = w?.tafs?.[code] ?? null;
  const age = (fn, rec) => (rec?.raw && typeof fn === 'function' ? fn(rec) ?? null : null);
  return {
    icao: a.icao, name: a.name, roleLabel: ROLE_LABELS[a.role],
    category: String(metar?.fltCat ?? '').toUpperCase(),
    metar: String(metar?.raw ?? ''),
    taf: String(taf?.raw ?? ''),
    metarAge: age(ages.metar, metar),
    tafAge: age(ages.taf, taf),
  };
}
