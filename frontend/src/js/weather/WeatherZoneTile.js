// Zones des archives météo « profil » : identifiant d'une zone de 5° et sa lecture, niveaux de
// pression publiés, décodage et contrôle du document JSON d'une zone (valeurs quantifiées
// remises à l'échelle). Module pur ; la lecture des archives et leurs caches sont dans
// SkarvelWeatherClient.
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function weatherZoneId(lat, lng, size = 5) {
  const la = Number(lat);
  const lo = Number(lng);
  const s = Number(size);
  if (lat === null || lng === null || !Number.isFinite(la) || !Number.isFinite(lo) || !(s > 0)) return null;
  const south = Math.floor(la / s) * s;
  const west = Math.floor(lo / s) * s;
  const ns = south < 0 ? 'S' : 'N';
  const ew = west < 0 ? 'W' : 'E';
  return `${ns}${String(Math.abs(south)).padStart(2, '0')}${ew}${String(Math.abs(west)).padStart(3, '0')}`;
}

export function parseWeatherZoneId(zoneId) {
  const m = /^([NS])(\d{2})([EW])(\d{3})$/.exec(String(zoneId ?? ''));
  if (!m) throw new Error(`Identifiant de zone météo invalide: ${zoneId}`);
  return { south: (m[1] === 'S' ? -1 : 1) * Number(m[2]), west: (m[3] === 'W' ? -1 : 1) * Number(m[4]) };
}

const SURFACE_FIELDS = ['temperatureC', 'uWindMs', 'vWindMs', 'cloudCoverPct', 'precipitationRateMmH', 'ceilingAglM'];
const PRESSURE_FIELDS = ['temperatureC', 'uWindMs', 'vWindMs', 'relativeHumidityPct', 'geopotentialHeightM'];

function dequantise(group, scales) {
  const out = {};
  for (const [name, values] of Object.entries(group ?? {})) {
    const factor = scales?.[name];
    if (typeof factor !== 'number' || !Number.isFinite(factor) || !Array.isArray(values)) {
      out[name] = [];
      continue;
    }
    out[name] = values.map((v) => (v === null || v === undefined || v === '' || !Number.isFinite(Number(v)) ? null : Number(v) * factor));
  }
  return out;
}

export function profilePressureLevels(manifest) {
  const list = manifest?.profileTiles?.pressureLevelsHpa;
  return Array.isArray(list) && list.length ? list : (manifest?.pressureLevelsHpa ?? []);
}

// Décode et contrôle le document JSON d'une zone.
export function decodeWeatherZoneTile(doc, manifest, expectedZoneId, validTime) {
  if (!isObject(doc)) throw new Error(`Zone météo ${expectedZoneId} invalide.`);
  if (doc.schemaVersion !== 1 || doc.format !== 'skarvel-weather-profile-tile' || doc.runId !== manifest.runId || doc.zoneId !== expectedZoneId) {
    throw new Error(`Zone météo ${expectedZoneId} incompatible avec le manifest.`);
  }
  const g = doc.grid ?? {};
  const cells = Number(g.width) * Number(g.height);
  if (!(Number.isInteger(cells) && cells > 0) || typeof g.stepDeg !== 'number') throw new Error(`Grille météo ${expectedZoneId} invalide.`);
  const scales = manifest.profileTiles?.encoding?.scales ?? {};
  const levels = profilePressureLevels(manifest);
  const surface = dequantise(doc.surface, scales.surface);
  const cloudLayers = dequantise(doc.cloudLayers, scales.cloudLayers);
  const pressure = dequantise(doc.pressure, scales.pressure);
  const bad = SURFACE_FIELDS.some((f) => surface[f]?.length !== cells)
    || Object.values(cloudLayers).some((v) => v.length !== cells)
    || PRESSURE_FIELDS.some((f) => pressure[f]?.length !== cells * levels.length);
  if (bad) throw new Error(`Dimensions numériques de la zone météo ${expectedZoneId} invalides.`);
  const times = [Number(validTime ?? doc.validTime)];
  return { ...doc, surface, pressure, cloudLayers: { ...cloudLayers, validTimes: times }, validTimes: times, pressureLevelsHpa: levels };
}
