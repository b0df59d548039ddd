// Carnet de vol, sans page ni stockage : une ligne par vol enregistré (date, avion, départ,
// arrivée, temps bloc et temps de vol, atterrissages, remarques), les totaux, les corrections à
// la main et l'export CSV (UTF-8, virgules, dates ISO 8601 en UTC).
import { trackStats } from '../model/trackStats.js';

export const REMARKS_MAX = 200;
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

const firstEvent = (events, type) => events.find((e) => e?.type === type) ?? null;
const lastEvent = (events, type) => [...events].reverse().find((e) => e?.type === type) ?? null;
const placeLabel = (p) => (isObject(p) ? String(p.code || p.name || '') : '');

// Date UTC « AAAA-MM-JJ » d'un instant en ms.
export function isoDate(ms) {
  return finite(ms) ? new Date(ms).toISOString().slice(0, 10) : '';
}

// Instant ISO 8601 UTC à la seconde, ou '' sans instant.
export function isoInstant(ms) {
  return finite(ms) ? new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z') : '';
}

// Ligne du carnet d'un document de vol : temps bloc et temps de vol comme la liste des vols les
// montre (les statistiques de la trace), instants des événements détectés par l'enregistreur.
export function logbookEntryFromTrack(doc, { aircraft = '' } = {}) {
  const events = Array.isArray(doc?.events) ? doc.events : [];
  const stats = isObject(doc?.stats) ? doc.stats : trackStats(doc);
  const offBlock = firstEvent(events, 'offBlock')?.tMs ?? doc?.startedAt ?? null;
  const onBlock = lastEvent(events, 'onBlock')?.tMs ?? null;
  return {
    id: `log-${doc.id}`,
    trackId: doc.id,
    date: isoDate(offBlock),
    aircraft: String(aircraft ?? ''),
    departure: placeLabel(doc.departure),
    arrival: placeLabel(doc.arrival),
    offBlockMs: offBlock,
    takeoffMs: firstEvent(events, 'takeoff')?.tMs ?? null,
    landingMs: lastEvent(events, 'landing')?.tMs ?? null,
    onBlockMs: onBlock,
    blockMin: finite(stats?.blockMin) ? stats.blockMin : 0,
    flightMin: finite(stats?.flightMin) ? stats.flightMin : 0,
    landings: finite(stats?.landings) ? stats.landings : 0,
    source: doc.source === 'simulation' ? 'simulation' : 'flight',
    remarks: '',
    edited: false,
  };
}

export function logbookTotals(entries) {
  const list = Array.isArray(entries) ? entries : [];
  return list.reduce(
    (t, e) => ({
      flights: t.flights + 1,
      blockMin: t.blockMin + (finite(e?.blockMin) ? e.blockMin : 0),
      flightMin: t.flightMin + (finite(e?.flightMin) ? e.flightMin : 0),
      landings: t.landings + (finite(e?.landings) ? e.landings : 0),
    }),
    { flights: 0, blockMin: 0, flightMin: 0, landings: 0 },
  );
}

// Séance au simulateur : jamais comptée avec les vols.
export const isSimulatorEntry = (e) => e?.source === 'simulation';

// Totaux des vols et, à part, des séances au simulateur.
export function logbookTotalsBySource(entries) {
  const list = Array.isArray(entries) ? entries : [];
  return {
    flights: logbookTotals(list.filter((e) => !isSimulatorEntry(e))),
    simulator: logbookTotals(list.filter(isSimulatorEntry)),
  };
}

// Durée saisie « 1h05 », « 1:05 » ou « 65 » (minutes) → minutes ; null si illisible.
export function parseDuration(text) {
  const s = String(text ?? '').trim().toLowerCase();
  let m = /^(\d{1,3})\s*[h:]\s*(\d{1,2})$/.exec(s);
  if (m) return Number(m[2]) < 60 ? Number(m[1]) * 60 + Number(m[2]) : null;
  m = /^(\d{1,3})\s*h$/.exec(s);
  if (m) return Number(m[1]) * 60;
  m = /^\d{1,5}$/.exec(s);
  return m ? Number(s) : null;
}

// Durée en heures et minutes « 1:05 », comme dans un carnet de vol.
export function formatLogDuration(minutes) {
  const total = finite(minutes) && minutes > 0 ? Math.round(minutes) : 0;
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

// Correction à la main : { blockText, flightText, landings, remarks } → ligne corrigée ; lève
// avec la phrase à montrer quand une valeur n'est pas recevable.
export function correctedEntry(entry, { blockText, flightText, landings, remarks }) {
  const blockMin = parseDuration(blockText);
  const flightMin = parseDuration(flightText);
  if (blockMin === null) throw new Error('Temps bloc illisible (exemple : 1h05).');
  if (flightMin === null) throw new Error('Temps de vol illisible (exemple : 0h50).');
  if (flightMin > blockMin) throw new Error('Le temps de vol ne peut pas dépasser le temps bloc.');
  const count = Number(String(landings ?? '').trim());
  if (!Number.isInteger(count) || count < 0 || count > 999) throw new Error('Nombre d’atterrissages invalide.');
  return {
    ...entry,
    blockMin,
    flightMin,
    landings: count,
    remarks: String(remarks ?? '').trim().slice(0, REMARKS_MAX),
    edited: true,
  };
}

// Cellule CSV : entre guillemets quand il le faut ; un texte qui commencerait par = + - @ est
// précédé d'une apostrophe, pour qu'un tableur ne le prenne pas pour une formule.
function cell(value) {
  let s = value === null || value === undefined ? '' : String(value);
  if (typeof value === 'string' && /^[=+\-@\t\r]/.test(s)) s = `'${s}`;
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

export const CSV_HEADER = [
  'date', 'avion', 'depart', 'arrivee', 'hors_cales_utc', 'decollage_utc', 'atterrissage_utc', 'sur_cales_utc',
  'temps_bloc', 'temps_vol', 'temps_bloc_min', 'temps_vol_min', 'atterrissages', 'simulateur', 'remarques',
];

// Texte CSV du carnet, vols dans l'ordre chronologique, puis la ligne des totaux.
export function logbookCsv(entries) {
  const list = [...(Array.isArray(entries) ? entries : [])].sort((a, b) => (a?.offBlockMs ?? 0) - (b?.offBlockMs ?? 0));
  const rows = [CSV_HEADER.join(',')];
  for (const e of list) {
    rows.push([
      e.date, e.aircraft, e.departure, e.arrival, isoInstant(e.offBlockMs), isoInstant(e.takeoffMs),
      isoInstant(e.landingMs), isoInstant(e.onBlockMs), formatLogDuration(e.blockMin), formatLogDuration(e.flightMin),
      e.blockMin, e.flightMin, e.landings, e.source === 'simulation' ? 'oui' : 'non', e.remarks,
    ].map(cell).join(','));
  }
  // Les vols, puis les séances au simulateur à part (quand il y en a).
  const { flights: t, simulator: sim } = logbookTotalsBySource(list);
  rows.push(['total', '', '', '', '', '', '', '', formatLogDuration(t.blockMin), formatLogDuration(t.flightMin),
    t.blockMin, t.flightMin, t.landings, '', `${t.flights} vol${t.flights > 1 ? 's' : ''}`].map(cell).join(','));
  if (sim.flights > 0) {
    rows.push(['total', '', '', '', '', '', '', '', formatLogDuration(sim.blockMin), formatLogDuration(sim.flightMin),
      sim.blockMin, sim.flightMin, sim.landings, 'oui', `${sim.flights} séance${sim.flights > 1 ? 's' : ''} au simulateur`].map(cell).join(','));
  }
  return `${rows.join('\r\n')}\r\n`;
}
