// Pont entre le mode vol et le stockage des vols : enregistreur de l'engagement en cours, point
// de reprise toutes les 30 s de temps GPS, document stocké à chaque trace close.
// Le point de reprise n'est effacé qu'une fois la trace stockée : un échec d'écriture laisse la
// trace au point de reprise, reprise au démarrage suivant.
import { FlightRecorder } from '../flight/FlightRecorder.js';
import { TRACK_FORMAT_VERSION } from '../model/trackCodec.js';
import { trackStats } from '../model/trackStats.js';
import { dbDeleteCacheNamespace, dbGetCache, dbPutCache, hasNativeDb } from './DbClient.js';
import { newFlightTrackId, saveFlightTrack } from './FlightTracksManager.js';
import { getDateLocale } from '../i18n.js';
import { loadOptionalModule } from '../utils/optionalModule.js';
import { recordLogbookForTrack } from '../flight/LogbookManager.js';

export const CHECKPOINT_INTERVAL_MS = 30000;
export const LIVE_NAMESPACE = 'flight_track_live';
export const LIVE_KEY = 'current';
export const LIVE_STORAGE_KEY = 'skarvel_flight_track_live';
const AIRFIELD_RADIUS_NM = 3;
export const IN_FLIGHT_DEPARTURE = 'en vol au départ';

const defaults = {
  hasDb: () => hasNativeDb(),
  getCache: dbGetCache,
  putCache: dbPutCache,
  deleteCacheNamespace: dbDeleteCacheNamespace,
  saveTrack: (doc) => saveFlightTrack(doc),
  logbook: (doc) => recordLogbookForTrack(doc),
  findAirfield: null,
  prepareAirfields: async () => {
    const search = await loadOptionalModule('map/SearchManager.js');
    if (typeof search?.buildSearchIndex === 'function') await search.buildSearchIndex();
  },
  storage: () => globalThis.localStorage,
  now: () => Date.now(),
};
let deps = { ...defaults };

// Remplace des dépendances (bancs d'essai) ; sans argument, revient aux valeurs d'origine.
export function setTrackRecorderDependencies(patch) {
  deps = patch ? { ...deps, ...patch } : { ...defaults };
  live.recorder = null;
  live.lastCheckpointMs = 0;
  live.written = false;
}

const live = { recorder: null, lastCheckpointMs: 0, written: false };

async function defaultFindAirfield(point, radiusNm) {
  const search = await loadOptionalModule('map/SearchManager.js');
  if (typeof search?.nearestAirfield !== 'function') return null;
  return search.nearestAirfield({ lat: point.lat, lng: point.lon ?? point.lng }, radiusNm);
}

const two = (n) => String(n).padStart(2, '0');
const label = (place) => place?.code || place?.name || '—';

function startDateLabel(ms) {
  try {
    return new Intl.DateTimeFormat(getDateLocale(), { day: '2-digit', month: '2-digit' }).format(new Date(ms));
  } catch {
    const d = new Date(ms);
    return `${two(d.getDate())}/${two(d.getMonth() + 1)}`;
  }
}

const asPlace = (found) => (found && (found.code || found.name)
  ? { code: String(found.code ?? found.icao ?? ''), name: String(found.name ?? '') }
  : null);

export async function buildTrackDocument(track, { findAirfield = deps.findAirfield ?? defaultFindAirfield, id = newFlightTrackId() } = {}) {
  const events = Array.isArray(track.events) ? track.events : [];
  const takeoff = events.find((e) => e.type === 'takeoff');
  const landing = [...events].reverse().find((e) => e.type === 'landing');
  const match = async (event) => {
    if (!event) return null;
    try {
      return asPlace(await findAirfield({ lat: event.lat, lon: event.lon }, AIRFIELD_RADIUS_NM));
    } catch {
      return null;
    }
  };
  // décollage d'une trace ouverte en vol : aucun terrain de départ, et c'est dit
  const departure = takeoff?.inFlight ? { code: '', name: IN_FLIGHT_DEPARTURE } : await match(takeoff);
  const arrival = await match(landing);
  return {
    id,
    v: TRACK_FORMAT_VERSION,
    name: `${label(departure)} → ${label(arrival)} · ${startDateLabel(track.startedAt)}`,
    startedAt: track.startedAt,
    endedAt: track.endedAt,
    source: track.source === 'simulation' ? 'simulation' : 'flight',
    departure,
    arrival,
    stats: trackStats(track),
    events,
    points: track.points,
    ...(Array.isArray(track.alerts) && track.alerts.length ? { alerts: track.alerts } : {}),
  };
}

async function writeCheckpoint(snapshot) {
  live.written = true;
  if (deps.hasDb()) {
    await deps.putCache(LIVE_NAMESPACE, LIVE_KEY, snapshot);
    return;
  }
  try {
    deps.storage()?.setItem(LIVE_STORAGE_KEY, JSON.stringify(snapshot));
  } catch { /* stockage local plein : ignoré */ }
}

async function clearCheckpoint(force = false) {
  live.lastCheckpointMs = 0;
  if (!live.written && !force) return;
  live.written = false;
  if (deps.hasDb()) {
    await deps.deleteCacheNamespace(LIVE_NAMESPACE);
    return;
  }
  deps.storage()?.removeItem(LIVE_STORAGE_KEY);
}

async function readCheckpoint() {
  if (deps.hasDb()) return deps.getCache(LIVE_NAMESPACE, LIVE_KEY);
  const raw = deps.storage()?.getItem(LIVE_STORAGE_KEY);
  return raw ? JSON.parse(raw) : null;
}

function considerCheckpoint(tMs) {
  const rec = live.recorder;
  if (!rec?.recording) return;
  if (tMs - live.lastCheckpointMs < CHECKPOINT_INTERVAL_MS) return;
  live.lastCheckpointMs = tMs;
  // copie prise à l'instant du point : la trace continue de grandir pendant l'écriture
  const snapshot = JSON.parse(JSON.stringify(rec.snapshot()));
  Promise.resolve()
    .then(() => writeCheckpoint(snapshot))
    .catch((err) => console.warn('[vols] point de reprise', err));
}

// Stocke une trace close ; le document, ou null quand l'écriture échoue.
async function storeTrack(track) {
  try {
    const doc = await buildTrackDocument(track);
    await deps.saveTrack(doc);
    // La ligne du carnet, sans attendre : un échec n'empêche pas la trace d'être gardée.
    Promise.resolve().then(() => deps.logbook?.(doc)).catch((err) => console.warn('[carnet] écriture impossible', err));
    return doc;
  } catch (err) {
    console.warn('[vols] enregistrement impossible', err);
    return null;
  }
}

// Trace stockée : le point de reprise ne sert plus, sauf s'il appartient déjà à une trace
// ouverte depuis (il a alors remplacé l'ancien).
// Échec : la trace close entière devient le point de reprise (une phase « airborne » pour que
// la clôture à la reprise n'y ajoute rien), sauf si une nouvelle trace occupe déjà la place.
async function storeThenClear(track, { force = false } = {}) {
  const doc = await storeTrack(track);
  if (live.recorder?.recording) return doc;
  if (doc) {
    await clearCheckpoint(force).catch(() => {});
  } else {
    const closed = { v: 1, source: track.source, phase: 'airborne', track, taxiAltSum: 0, taxiAltCount: 0, last: null };
    await writeCheckpoint(JSON.parse(JSON.stringify(closed))).catch((err) => console.warn('[vols] point de reprise', err));
  }
  return doc;
}

export function beginTrackRecording(source = 'flight') {
  live.recorder = new FlightRecorder();
  live.recorder.begin(source);
  live.lastCheckpointMs = 0;
}

export function recordFlightFix(fix) {
  const rec = live.recorder;
  if (!rec) return;
  const closed = rec.onFix(fix);
  if (closed) {
    storeThenClear(closed).catch(() => {});
    return;
  }
  considerCheckpoint(Number.isFinite(fix?.tMs) ? fix.tMs : deps.now());
}

// Alerte du vol dans la trace ouverte (rejeu : où elle a été levée).
export function recordFlightAlert(alert) {
  return Boolean(live.recorder?.onAlert(alert));
}

export async function endTrackRecording() {
  const rec = live.recorder;
  if (!rec) return null;
  live.recorder = null;
  const closed = rec.finish();
  if (!closed) {
    await clearCheckpoint().catch(() => {});
    return null;
  }
  return storeThenClear(closed);
}

export function isTrackRecording() {
  return Boolean(live.recorder?.recording);
}

export async function recoverInterruptedTrack() {
  let snapshot;
  try {
    snapshot = await readCheckpoint();
  } catch (err) {
    console.warn('[vols] lecture du point de reprise', err);
    return null;
  }
  if (!snapshot || typeof snapshot !== 'object' || !snapshot.track) return null;
  const closed = FlightRecorder.restore(snapshot).finish();
  if (!closed) {
    await clearCheckpoint(true).catch(() => {});
    return null;
  }
  try {
    await deps.prepareAirfields();
  } catch { /* index de recherche facultatif */ }
  const doc = await storeTrack(closed);
  if (doc && !live.recorder?.recording) await clearCheckpoint(true).catch(() => {});
  return doc;
}
