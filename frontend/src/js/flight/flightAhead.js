// Terrain et espaces devant l'avion, partie pure : horizon, échantillons de la trajectoire,
// distance le long de la route, fréquences des zones traversées.
import { state } from '../state.js';
import { destPoint, distNM, M_PER_NM, tileResolution } from '../utils/geo.js';
import { featureProps } from './flightInstrumentsModel.js';
import { frequencyDecimalComma } from '../utils/frequencyText.js';

const AHEAD_SAMPLE_SPACING_NM = 0.35;
const AHEAD_MAX_SAMPLES = 64;
const AHEAD_MIN_INTERVAL_S = 2;
const AHEAD_MAX_INTERVAL_S = 6;
const AHEAD_MOVE_NM = 0.35;
const AHEAD_TURN_DEG = 4;
const AHEAD_HORIZON_CHANGE_NM = 2;
const ZONE_INSIDE_NM = 0.05;
const ZONE_MAX_ROWS = 5;
const ZONE_LABEL_MAX = 18;
// Relief lu le long de la trajectoire au pas de sa propre maille : la tuile Terrarium du zoom 11
// a des pixels de 40 075 016,686 m / 2¹⁹ × cos(latitude) ; une crête plus étroite que l'écart
// des échantillons n'échappe plus à l'alerte.
const RELIEF_ZOOM = 11;
const RELIEF_MAX_POINTS = 2000;

const finite = Number.isFinite;
const lngOf = (p) => p?.lng ?? p?.lon;

export function flightTerrainHorizonNm(speedMps) {
  const s = finite(speedMps) ? Math.max(0, speedMps) : 0;
  return (s * 1.94384) / 6;
}

export function buildAheadTerrainSamples(position, track, horizonNm, maxCount = AHEAD_MAX_SAMPLES) {
  if (!position || !finite(position.lat) || !finite(lngOf(position)) || !finite(track)) return [];
  if (!(typeof horizonNm === 'number' && horizonNm > 0)) return [];
  const count = Math.min(maxCount, Math.max(2, Math.ceil(horizonNm / AHEAD_SAMPLE_SPACING_NM) + 1));
  const from = { lat: position.lat, lng: lngOf(position) };
  const samples = [];
  for (let i = 0; i < count; i += 1) {
    const d = (horizonNm * i) / (count - 1);
    const p = i === 0 ? from : destPoint(from, track, d);
    samples.push({ lat: p.lat, lng: p.lng, distanceNm: d });
  }
  return samples;
}

// Taille (NM) d'un pixel du relief à la latitude donnée.
export function reliefCellNm(lat, zoom = RELIEF_ZOOM) {
  return tileResolution(zoom, finite(lat) ? Math.min(85, Math.abs(lat)) : 0) / M_PER_NM;
}

// Points de la trajectoire devant espacés d'au plus une maille du relief (au plus 2 000).
export function buildAheadReliefLine(position, track, horizonNm, cellNm = reliefCellNm(position?.lat)) {
  if (!position || !finite(position.lat) || !finite(lngOf(position)) || !finite(track)) return [];
  if (!(typeof horizonNm === 'number' && horizonNm > 0) || !(cellNm > 0)) return [];
  const count = Math.min(RELIEF_MAX_POINTS, Math.max(2, Math.ceil(horizonNm / cellNm) + 1));
  const from = { lat: position.lat, lng: lngOf(position) };
  const line = [];
  for (let i = 0; i < count; i += 1) {
    const d = (horizonNm * i) / (count - 1);
    const p = i === 0 ? from : destPoint(from, track, d);
    line.push({ lat: p.lat, lng: p.lng, distanceNm: d });
  }
  return line;
}

// Pour chaque échantillon, le plus haut relief de la ligne sur son intervalle (de la mi-distance
// avec le précédent à celle avec le suivant) : le profil et les zones lisent la crête, pas le
// relief au point. null quand aucun point de la ligne n'a de relief sur l'intervalle.
export function intervalMaxima(samples, line, lineFt) {
  const out = [];
  let k = 0;
  for (let i = 0; i < samples.length; i += 1) {
    const d = samples[i].distanceNm;
    const lo = i === 0 ? -Infinity : (samples[i - 1].distanceNm + d) / 2;
    const hi = i === samples.length - 1 ? Infinity : (d + samples[i + 1].distanceNm) / 2;
    while (k > 0 && line[k - 1].distanceNm >= lo) k -= 1;
    while (k < line.length && line[k].distanceNm < lo) k += 1;
    let best = null;
    for (let j = k; j < line.length && line[j].distanceNm <= hi; j += 1) {
      const v = lineFt[j];
      if (finite(v) && (best === null || v > best)) best = v;
    }
    out.push(best);
  }
  return out;
}

export function distanceAlongFlightRouteNm(position, routePoints = state.routePoints) {
  if (!position || !finite(position.lat) || !finite(lngOf(position))) return null;
  if (!Array.isArray(routePoints) || routePoints.length < 2) return null;
  const lat0 = position.lat;
  const lng0 = lngOf(position);
  let before = 0;
  let best = null;
  for (let i = 0; i + 1 < routePoints.length; i += 1) {
    const a = routePoints[i];
    const b = routePoints[i + 1];
    if (![a?.lat, lngOf(a), b?.lat, lngOf(b)].every(finite)) continue;
    const k = 60 * Math.max(0.01, Math.cos((((a.lat + b.lat + lat0) / 3) * Math.PI) / 180));
    const ax = (lngOf(a) - lng0) * k;
    const ay = (a.lat - lat0) * 60;
    const bx = (lngOf(b) - lng0) * k;
    const by = (b.lat - lat0) * 60;
    const dx = bx - ax;
    const dy = by - ay;
    const len2 = dx * dx + dy * dy;
    const ratio = len2 > 0 ? Math.min(1, Math.max(0, -(ax * dx + ay * dy) / len2)) : 0;
    const fx = ax + ratio * dx;
    const fy = ay + ratio * dy;
    const lateral = fx * fx + fy * fy;
    const length = distNM({ lat: a.lat, lng: lngOf(a) }, { lat: b.lat, lng: lngOf(b) });
    if (!best || lateral < best.lateral) best = { lateral, along: before + ratio * length };
    before += length;
  }
  return best ? best.along : null;
}

function sectionFrequency(props) {
  const list = Array.isArray(props.frequencies) ? props.frequencies : [];
  const entry = list.find((f) => f?.primary === true || f?.isPrimary === true) ?? list[0];
  if (entry !== undefined) return frequencyDecimalComma(entry && typeof entry === 'object' ? (entry.value ?? entry.frequency) : entry);
  const single = props.frequency;
  return frequencyDecimalComma(single && typeof single === 'object' ? single.value : single);
}

export function zoneFrequencyRows(sections, altitudeFt) {
  const rows = [];
  const alt = finite(altitudeFt) ? altitudeFt : null;
  for (const section of Array.isArray(sections) ? sections : []) {
    const first = section?.points?.[0] ?? section?.start;
    if (!first) continue;
    const d = finite(first.distanceNm) ? first.distanceNm : (finite(section.startNm) ? section.startNm : NaN);
    if (!(d <= ZONE_INSIDE_NM)) continue;
    if (alt === null || !(alt >= first.lowerFt && alt <= first.upperFt)) continue;
    const props = featureProps(section.feature);
    const value = sectionFrequency(props);
    if (!value || rows.some((r) => r.value === value)) continue;
    const raw = String(props.name || section.label || section.type || section.kind || 'ZONE');
    rows.push({ label: raw.replace(/^FRANCE\s+/i, '').slice(0, ZONE_LABEL_MAX), value });
    if (rows.length >= ZONE_MAX_ROWS) break;
  }
  return rows;
}

// Décision de nouvelle requête du terrain devant (limitée à une toutes les 2 s, au moins toutes
// les 6 s en mouvement).
export function shouldRequestAhead(last, now, position, track, horizonNm) {
  const elapsed = last?.time === undefined || last?.time === null ? Infinity : now - last.time;
  if (elapsed < AHEAD_MIN_INTERVAL_S) return false;
  if (elapsed >= AHEAD_MAX_INTERVAL_S) return true;
  const moved = last?.position ? distNM({ lat: last.position.lat, lng: lngOf(last.position) }, { lat: position.lat, lng: lngOf(position) }) : Infinity;
  let turn = Infinity;
  if (finite(track) && finite(last?.track)) {
    const d = Math.abs(track - last.track) % 360;
    turn = d > 180 ? 360 - d : d;
  }
  const horizonChange = finite(last?.horizon) ? Math.abs(horizonNm - last.horizon) : 0;
  return moved >= AHEAD_MOVE_NM || turn >= AHEAD_TURN_DEG || horizonChange >= AHEAD_HORIZON_CHANGE_NM;
}
