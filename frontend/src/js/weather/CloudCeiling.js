// Nébulosité par altitude et plafond tirés de l'humidité d'une colonne de niveaux de pression.
// La colonne est affinée par pas de 100 ft en interpolant température et humidité spécifique
// (conservée dans une couche mélangée), puis l'humidité relative est recalculée.

export const BKN_CLOUD_COVER_PCT = 62.5;
const CLOUD_COVER_STEP_FT = 100;
const CLOUD_COVER_MAX_ALTITUDE_FT = 20000;

// Valeur absente : null, undefined, texte vide ou non numérique (jamais lue comme 0).
function valueOrNull(value) {
  if (value === null || value === undefined) return null;
  if (typeof value === 'string' && value.trim() === '') return null;
  if (typeof value !== 'number' && typeof value !== 'string') return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

// Nébulosité d'une humidité : (HR − 60) × 2,5 bornée à 0..100 %.
function humidityCloudCover(humidityPct) {
  const h = valueOrNull(humidityPct);
  return h === null ? null : Math.min(100, Math.max(0, (h - 60) * 2.5));
}

export function saturationVaporPressureHpa(temperatureC) {
  const t = valueOrNull(temperatureC);
  if (t === null) return null;
  return 6.112 * Math.exp((17.625 * t) / (t + 243.04));
}

export function specificHumidity(relativeHumidityPct, temperatureC, pressureHpa) {
  const rh = valueOrNull(relativeHumidityPct);
  const p = valueOrNull(pressureHpa);
  const es = saturationVaporPressureHpa(temperatureC);
  if (rh === null || p === null || es === null || !(p > 0)) return null;
  const e = (rh / 100) * es;
  return (0.622 * e) / Math.max(1e-6, p - 0.378 * e);
}

export function relativeHumidityFrom(q, temperatureC, pressureHpa) {
  const qq = valueOrNull(q);
  const p = valueOrNull(pressureHpa);
  const es = saturationVaporPressureHpa(temperatureC);
  if (qq === null || p === null || es === null || !(es > 0)) return null;
  const e = (qq * p) / (0.622 + 0.378 * qq);
  return Math.min(100, Math.max(0, (e / es) * 100));
}

export function refineHumidityProfile(levels, { stepFt = CLOUD_COVER_STEP_FT, maxAltitudeFt = CLOUD_COVER_MAX_ALTITUDE_FT } = {}) {
  if (!Array.isArray(levels)) return levels;
  const usable = [];
  for (const level of levels) {
    const altitudeFt = valueOrNull(level?.altitudeFt);
    const pressureHpa = valueOrNull(level?.pressureHpa);
    const temperatureC = valueOrNull(level?.temperatureC);
    const rh = valueOrNull(level?.relativeHumidityPct);
    if (altitudeFt === null || pressureHpa === null || temperatureC === null || rh === null) continue;
    const q = specificHumidity(rh, temperatureC, pressureHpa);
    if (q === null) continue;
    usable.push({ level, altitudeFt, pressureHpa, temperatureC, q });
  }
  if (usable.length < 2) return levels;
  usable.sort((a, b) => a.altitudeFt - b.altitudeFt);
  const step = stepFt > 0 ? stepFt : CLOUD_COVER_STEP_FT;
  const top = Math.min(maxAltitudeFt, usable[usable.length - 1].altitudeFt);
  const refined = [];
  for (let i = 0; i + 1 < usable.length; i += 1) {
    const lo = usable[i];
    const hi = usable[i + 1];
    const span = hi.altitudeFt - lo.altitudeFt;
    for (let alt = lo.altitudeFt; alt < hi.altitudeFt && alt <= top; alt += step) {
      const r = span > 0 ? (alt - lo.altitudeFt) / span : 0;
      const pressureHpa = Math.exp(Math.log(lo.pressureHpa) + (Math.log(hi.pressureHpa) - Math.log(lo.pressureHpa)) * r);
      const temperatureC = lo.temperatureC + (hi.temperatureC - lo.temperatureC) * r;
      const q = lo.q + (hi.q - lo.q) * r;
      refined.push({
        pressureHpa,
        altitudeFt: alt,
        temperatureC,
        relativeHumidityPct: relativeHumidityFrom(q, temperatureC, pressureHpa),
      });
    }
  }
  refined.push(usable[usable.length - 1].level);
  return refined;
}

// Niveaux ayant altitude et humidité, triés par altitude.
function humidityLevels(levels) {
  const out = [];
  for (const level of Array.isArray(levels) ? levels : []) {
    const altitudeFt = valueOrNull(level?.altitudeFt);
    const rh = valueOrNull(level?.relativeHumidityPct);
    if (altitudeFt !== null && rh !== null) out.push({ altitudeFt, rh });
  }
  return out.sort((a, b) => a.altitudeFt - b.altitudeFt);
}

export function buildCloudCoverLookup(levels, { stepFt = CLOUD_COVER_STEP_FT, maxAltitudeFt = CLOUD_COVER_MAX_ALTITUDE_FT } = {}) {
  const column = humidityLevels(refineHumidityProfile(levels, { stepFt, maxAltitudeFt }));
  if (column.length === 0) return null;
  const step = stepFt > 0 ? stepFt : CLOUD_COVER_STEP_FT;
  const cells = Math.floor(maxAltitudeFt / step) + 1;
  const values = new Float32Array(cells);
  let j = 0;
  for (let c = 0; c < cells; c += 1) {
    const alt = c * step;
    while (j + 1 < column.length && column[j + 1].altitudeFt <= alt) j += 1;
    let rh;
    if (alt <= column[0].altitudeFt) rh = column[0].rh;
    else if (j + 1 >= column.length) rh = column[column.length - 1].rh;
    else {
      const lo = column[j];
      const hi = column[j + 1];
      const span = hi.altitudeFt - lo.altitudeFt;
      rh = span > 0 ? lo.rh + ((hi.rh - lo.rh) * (alt - lo.altitudeFt)) / span : lo.rh;
    }
    values[c] = humidityCloudCover(rh);
  }
  return { stepFt: step, maxAltitudeFt, values };
}

// Table de chaque colonne, construite à la première demande et gardée contre l'objet
// colonne (référence faible : elle ne voyage pas avec les données stockées).
const lookupsByColumn = new WeakMap();

export function cloudCoverLookupFor(levels, options = {}) {
  if (!Array.isArray(levels) || levels.length === 0) return null;
  const key = `${options.stepFt ?? CLOUD_COVER_STEP_FT}/${options.maxAltitudeFt ?? CLOUD_COVER_MAX_ALTITUDE_FT}`;
  let byOptions = lookupsByColumn.get(levels);
  if (!byOptions) {
    byOptions = new Map();
    lookupsByColumn.set(levels, byOptions);
  }
  if (!byOptions.has(key)) byOptions.set(key, buildCloudCoverLookup(levels, options));
  return byOptions.get(key);
}

export function cloudCoverFromLookup(lookup, altitudeFt) {
  const alt = valueOrNull(altitudeFt);
  if (!lookup?.values?.length || alt === null) return null;
  const last = lookup.values.length - 1;
  const pos = Math.min(last, Math.max(0, alt / lookup.stepFt));
  const i = Math.floor(pos);
  const j = Math.min(last, i + 1);
  return lookup.values[i] + (lookup.values[j] - lookup.values[i]) * (pos - i);
}

export function cloudCeilingAltitudeFt(levels, { thresholdPct = BKN_CLOUD_COVER_PCT, floorFt = null, refine = true } = {}) {
  const column = refine ? refineHumidityProfile(levels) : levels;
  const floor = valueOrNull(floorFt);
  const covers = humidityLevels(column)
    .map(({ altitudeFt, rh }) => ({ altitudeFt, cover: humidityCloudCover(rh) }))
    .filter((l) => floor === null || l.altitudeFt >= floor);
  if (covers.length === 0) return null;
  const i = covers.findIndex((l) => l.cover >= thresholdPct);
  if (i < 0) return null;
  if (i === 0 || covers[i - 1].cover >= thresholdPct) return covers[i].altitudeFt;
  const lo = covers[i - 1];
  const hi = covers[i];
  const r = (thresholdPct - lo.cover) / (hi.cover - lo.cover);
  return lo.altitudeFt + (hi.altitudeFt - lo.altitudeFt) * r;
}
