// Run de prévision affiché : heure de base, âge au-delà duquel il est dépassé (cycle suivant
// plus une marge) et libellés du run et de l'heure de validité.

export const ECMWF_CYCLE_INTERVAL_MS = 6 * 60 * 60 * 1000;
export const RUN_OBSOLETE_GRACE_MS = 75 * 60 * 1000;

const MS_THRESHOLD = 1e12;

// Nombre fini ou null ; null, texte vide et texte non numérique sont absents (0 est un nombre).
function finiteOrNull(value) {
  if (value === null || value === undefined) return null;
  if (typeof value === 'string' && value.trim() === '') return null;
  if (typeof value !== 'number' && typeof value !== 'string') return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

// Secondes ou millisecondes (|t| ≥ 1e12) ramenées en millisecondes.
function toMs(time) {
  const n = finiteOrNull(time);
  if (n === null) return null;
  return Math.abs(n) >= MS_THRESHOLD ? n : n * 1000;
}

export function weatherRunTimestamp(manifest) {
  const runAt = manifest?.runAt;
  if (typeof runAt !== 'string' || runAt.trim() === '') return null;
  const ms = Date.parse(runAt);
  return Number.isFinite(ms) ? ms : null;
}

export function weatherRunObsoleteAt(runTime) {
  const ms = toMs(runTime);
  return ms === null ? null : ms + ECMWF_CYCLE_INTERVAL_MS + RUN_OBSOLETE_GRACE_MS;
}

export function isWeatherRunObsolete(runTime, now = Date.now()) {
  const at = weatherRunObsoleteAt(runTime);
  const nowMs = toMs(now);
  return at !== null && nowMs !== null && nowMs >= at;
}

const pad2 = (n) => String(n).padStart(2, '0');

export function formatWeatherRunLabel(runTime, locale = 'fr-FR') {
  const ms = toMs(runTime);
  if (ms === null) return { cycle: '--', date: '' };
  const d = new Date(ms);
  return {
    cycle: `${pad2(d.getUTCHours())}Z`,
    date: new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', timeZone: 'UTC' }).format(d),
  };
}

export function formatForecastValidity(validTime, locale = 'fr-FR') {
  const ms = toMs(validTime);
  if (ms === null) return { day: '--', localTime: '--:--', utcTime: '', full: '' };
  const d = new Date(ms);
  const clock = { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' };
  return {
    day: new Intl.DateTimeFormat(locale, { weekday: 'short', day: 'numeric', month: 'short' }).format(d),
    localTime: new Intl.DateTimeFormat(locale, clock).format(d),
    utcTime: `${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}Z`,
    full: new Intl.DateTimeFormat(locale, { weekday: 'long', day: 'numeric', month: 'long', ...clock }).format(d),
  };
}
