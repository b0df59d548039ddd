// Accès partagé aux éléments OSM d'un aérodrome : une requête Overpass par aérodrome, cache de
// 30 jours en mémoire et dans la base (espace « vac_airfield »). Le plan de la carte et le
// diagramme de la fiche attendent la même requête en cours. Le plan s'inscrit par un rappel
// (setAirfieldPlanHooks) : aucun import de ce module vers le plan.
import { responseFailure } from '../utils/outsideFailure.js';
import { OVERPASS_URL, OVERPASS_PROXY_URL } from '../config.js';
import { getBridge } from '../bridge.js';
import { dbGetCache, dbPutCache, hasNativeDb } from '../storage/DbClient.js';
import { aerodromeProps } from './AirfieldRunwayModel.js';

const AIRFIELD_CACHE_NAMESPACE = 'vac_airfield';
const AIRFIELD_CACHE_MAX_AGE_MS = 2592000000;
export const POSITION_UNAVAILABLE = 'Position de l’aérodrome indisponible.';

const memory = new Map();
const running = new Map();
let planHooks = null;

const defaultEnv = () => ({
  fetch: (...args) => globalThis.fetch(...args),
  now: () => Date.now(),
  native: () => getBridge() !== null,
  db: hasNativeDb() ? { get: dbGetCache, put: dbPutCache } : null,
  relayUrl: OVERPASS_PROXY_URL,
});
let envOverride = null;
const env = () => ({ ...defaultEnv(), ...(envOverride ?? {}) });

// Bancs d'essai : fetch, horloge, mode natif, base ; null revient aux valeurs du programme.
export function setAirfieldDataEnvironment(patch) {
  envOverride = patch && typeof patch === 'object' ? patch : null;
}

export function resetAirfieldDataCache() {
  memory.clear();
  running.clear();
}

// Le plan de la carte : { isBuilt(key), requestUpdate() }.
export function setAirfieldPlanHooks(hooks) {
  planHooks = hooks && typeof hooks === 'object' ? hooks : null;
}

function isFreshAirfieldRecord(record, now = Date.now()) {
  return Boolean(record) && Number.isFinite(record.createdAt) && now - record.createdAt < AIRFIELD_CACHE_MAX_AGE_MS
    && Array.isArray(record.elements);
}

export function peekAirfieldRecord(key, now = Date.now()) {
  const r = memory.get(key);
  return isFreshAirfieldRecord(r, now) ? r : null;
}

const fmt6 = (v) => Number(v).toFixed(6);

export function airfieldOverpassQuery(lat, lon) {
  const arp = `${fmt6(lat)},${fmt6(lon)}`;
  return [
    '[out:json][timeout:25];',
    `is_in(${arp})->.inside;`,
    'area.inside["aeroway"="aerodrome"]->.a1;',
    `way(around:1800,${arp})["aeroway"="aerodrome"]->.nearby;`,
    '.nearby map_to_area->.a2;',
    '(.a1; .a2;)->.fields;',
    '(',
    'way(pivot.fields);',
    'rel(pivot.fields);',
    '.nearby;',
    'way(area.fields)["aeroway"];',
    'way(area.fields)["building"];',
    'node(area.fields)["aeroway"];',
    'node(area.fields)["windsock"];',
    `way(around:1800,${arp})["aeroway"];`,
    `node(around:1800,${arp})["aeroway"];`,
    `node(around:1800,${arp})["windsock"];`,
    ');',
    'out geom;',
  ].join('\n');
}

async function getViaRelay(e, query) {
  const res = await e.fetch(`${e.relayUrl}?data=${encodeURIComponent(query)}`, { method: 'GET' });
  if (!res.ok) throw Object.assign(new Error(`Overpass (proxy) HTTP ${res.status}`), { failure: await responseFailure(res) });
  return res.json();
}

async function postDirect(e, query) {
  const res = await e.fetch(OVERPASS_URL, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded', Accept: 'application/json' },
    body: `data=${encodeURIComponent(query)}`,
  });
  if (!res.ok) throw new Error(`Overpass HTTP ${res.status}`);
  return res.json();
}

const messageOf = (err) => (err && typeof err === 'object' && 'message' in err ? err.message : String(err));

// Dans le programme : le relais local (il essaie plusieurs serveurs publics). Dans un navigateur :
// l'API publique, puis le relais quand il est configuré.
export async function sendOverpassQuery(query) {
  const e = env();
  let answer;
  if (e.native()) {
    answer = await getViaRelay(e, query);
  } else {
    try {
      answer = await postDirect(e, query);
    } catch (direct) {
      if (!e.relayUrl) throw direct;
      try {
        answer = await getViaRelay(e, query);
      } catch (relay) {
        throw new Error(`${messageOf(relay)} après échec direct : ${messageOf(direct)}`);
      }
    }
  }
  return Array.isArray(answer?.elements) ? answer.elements : [];
}

// Enregistrement { elements, createdAt } d'un aérodrome (clé, ARP {lat, lon}).
export async function loadAirfieldRecord(key, arp) {
  const e = env();
  const startedAt = e.now();
  let record = memory.get(key);
  if (!record && e.db) {
    try {
      record = await e.db.get(AIRFIELD_CACHE_NAMESPACE, key);
      if (record) memory.set(key, record);
    } catch (err) {
      console.warn('[VAC] cache local illisible:', messageOf(err));
    }
  }
  if (isFreshAirfieldRecord(record, startedAt)) return record;
  if (running.has(key)) return running.get(key);
  const task = (async () => {
    try {
      const elements = await sendOverpassQuery(airfieldOverpassQuery(arp.lat, arp.lon));
      const fresh = { elements, createdAt: startedAt };
      memory.set(key, fresh);
      if (e.db) {
        Promise.resolve(e.db.put(AIRFIELD_CACHE_NAMESPACE, key, fresh))
          .catch((err) => console.warn('[VAC] cache local non écrit:', messageOf(err)));
      }
      return fresh;
    } finally {
      running.delete(key);
    }
  })();
  running.set(key, task);
  return task;
}

export function featurePoint(feature) {
  const c = feature?.geometry?.coordinates;
  if (!Array.isArray(c)) return null;
  const lon = Number(c[0]);
  const lat = Number(c[1]);
  if (!Number.isFinite(lat) || !Number.isFinite(lon) || Math.abs(lat) > 90 || Math.abs(lon) > 180) return null;
  return { lat, lon };
}

const present = (v) => (v === null || v === undefined ? '' : String(v).trim());

function airfieldKeyOf(feature) {
  const p = aerodromeProps(feature);
  const norm = feature?.properties ?? {};
  const code = present(p.icaoCode) || present(norm.icao ?? p.icao) || present(p.altIdentifier) || present(p.name);
  if (code) return code.toUpperCase();
  const pt = featurePoint(feature);
  return pt ? `${pt.lat.toFixed(5)},${pt.lon.toFixed(5)}` : '';
}

export async function loadAirfieldDiagramElements(feature) {
  const arp = featurePoint(feature);
  if (!arp) throw new Error(POSITION_UNAVAILABLE);
  const key = airfieldKeyOf(feature);
  const record = await loadAirfieldRecord(key, arp);
  try {
    if (planHooks && !planHooks.isBuilt?.(key)) planHooks.requestUpdate?.();
  } catch (err) {
    console.warn('[VAC] mise à jour du plan impossible:', messageOf(err));
  }
  return record.elements;
}

function ringPoints(way) {
  return (Array.isArray(way?.geometry) ? way.geometry : []).filter((p) => p && Number.isFinite(p.lat) && Number.isFinite(p.lon));
}

// Test pair-impair sur longitude et latitude.
export function ringContains(points, lat, lon) {
  let inside = false;
  for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
    const a = points[i];
    const b = points[j];
    if ((a.lat > lat) !== (b.lat > lat) && lon < ((b.lon - a.lon) * (lat - a.lat)) / (b.lat - a.lat) + a.lon) inside = !inside;
  }
  return inside;
}

export function pickAerodromeField(ways, arp) {
  const fields = (Array.isArray(ways) ? ways : []).filter((w) => w?.tags?.aeroway === 'aerodrome' && ringPoints(w).length > 2);
  if (!fields.length || !arp) return null;
  const containing = fields.find((w) => ringContains(ringPoints(w), arp.lat, arp.lon));
  if (containing) return containing;
  let best = null;
  let bestD = Infinity;
  for (const w of fields) {
    const pts = ringPoints(w);
    const lat = pts.reduce((s, p) => s + p.lat, 0) / pts.length;
    const lon = pts.reduce((s, p) => s + p.lon, 0) / pts.length;
    const d = (lat - arp.lat) ** 2 + (lon - arp.lon) ** 2;
    if (d < bestD) { bestD = d; best = w; }
  }
  return best;
}
