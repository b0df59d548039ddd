// Lever, coucher et nuit : équation du lever du soleil (précision d'environ une minute).

export const SUN_ALTITUDE_DEG = -0.833;
export const CIVIL_TWILIGHT_DEG = -6;

const RAD = Math.PI / 180;
const DEG = 180 / Math.PI;
const J2000 = 2451545.0;
const OBLIQUITY_DEG = 23.44;

const toJulian = (ms) => ms / 86400000 + 2440587.5;
const fromJulian = (jd) => new Date((jd - 2440587.5) * 86400000);

// Instants UTC où le centre du soleil franchit angleDeg, pour le jour de baseDate ; null sinon.
export function solarEvent(baseDate, lat, lon, angleDeg = SUN_ALTITUDE_DEG) {
  const t = baseDate instanceof Date ? baseDate.getTime() : Number(baseDate);
  if (!Number.isFinite(t) || !Number.isFinite(lat) || !Number.isFinite(lon)) return null;
  const J = Math.floor(toJulian(t)) + 0.5;
  const lw = -lon;
  const n = Math.round(J - J2000 - 0.0009 - lw / 360);
  const jStar = J2000 + 0.0009 + lw / 360 + n;
  const M = (((357.5291 + 0.98560028 * (jStar - J2000)) % 360) + 360) % 360;
  const Mr = M * RAD;
  const C = 1.9148 * Math.sin(Mr) + 0.02 * Math.sin(2 * Mr) + 0.0003 * Math.sin(3 * Mr);
  const lambda = (M + C + 180 + 102.9372) % 360;
  const Lr = lambda * RAD;
  const jTransit = jStar + 0.0053 * Math.sin(Mr) - 0.0069 * Math.sin(2 * Lr);
  const sinDecl = Math.sin(Lr) * Math.sin(OBLIQUITY_DEG * RAD);
  const cosDecl = Math.cos(Math.asin(sinDecl));
  const cosOmega = (Math.sin(angleDeg * RAD) - Math.sin(lat * RAD) * sinDecl) / (Math.cos(lat * RAD) * cosDecl);
  if (!(cosOmega <= 1 && cosOmega >= -1)) return null;
  const omega = Math.acos(cosOmega) * DEG;
  return { rise: fromJulian(jTransit - omega / 360), set: fromJulian(jTransit + omega / 360) };
}

function dayOfYearUtc(ms) {
  const d = new Date(ms);
  return Math.floor((ms - Date.UTC(d.getUTCFullYear(), 0, 1)) / 86400000) + 1;
}

// Le soleil est-il sous angleDeg à l'instant ts (ms) et au lieu donné ?
export function isNightAt(ts, lat, lon, angleDeg = SUN_ALTITUDE_DEG) {
  const ms = ts instanceof Date ? ts.getTime() : Number(ts);
  if (!Number.isFinite(ms) || !Number.isFinite(lat) || !Number.isFinite(lon)) return false;
  const d = new Date(ms);
  const base = new Date(Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate()));
  const ev = solarEvent(base, lat, lon, angleDeg);
  if (ev) return ms < ev.rise.getTime() || ms > ev.set.getTime();
  // Jour ou nuit polaire : signe de la déclinaison solaire du jour.
  const sunDecl = OBLIQUITY_DEG * Math.sin((360 / 365.24) * (dayOfYearUtc(ms) - 81) * RAD);
  return (lat >= 0) !== (sunDecl >= 0);
}
