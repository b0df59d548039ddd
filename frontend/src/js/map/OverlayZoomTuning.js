// Réglages de zoom des surcouches : table des entrées, valeurs livrées, assainissement d'un
// réglage quelconque, lecture des courbes, et application aux calques de la carte.
import { OVERLAY_ZOOM_TUNING_DEFAULTS, WIND_BARB_APPEARANCE_TUNING_DEFAULTS } from './tuningDefaults.js';
import { clamp } from '../utils/math.js';

export const APPLY_MAX_ZOOM = 24;
const OVERLAY_TUNING_MIN_ZOOM = 2.5;
const OVERLAY_TUNING_MAX_ZOOM = 20;
const OVERLAY_TUNING_MIN_VALUE = 0.01;
const OVERLAY_TUNING_MAX_VALUE = 64;
export const MIN_WIND_BARB_LENGTH_SCALE = 0.6;
export const MAX_WIND_BARB_LENGTH_SCALE = 1.8;
export const MIN_WIND_BARB_STROKE_WIDTH = 1.2;
export const MAX_WIND_BARB_STROKE_WIDTH = 6;

const ZMIN = OVERLAY_TUNING_MIN_ZOOM;
const ZMAX = OVERLAY_TUNING_MAX_ZOOM;

// Repli de chaque entrée, remplacé par la valeur livrée au chargement.
const FALLBACK = { minzoom: 5, maxzoom: 18.5, stops: [{ zoom: 5, value: 1 }, { zoom: 18, value: 1 }] };

// [clé, surcouche, genre, libellé, nom de valeur, pas, décimales, haut du graphique, calques, cibles]
const ROWS = [
  ['asp_label', 'asp', 'label', 'Airspaces labels', 'taille label', 0.05, 2, 4, ['asp-label-icon'], [['asp-label-icon', 'layout', 'icon-size', 1]]],
  ['apt_icon', 'apt', 'icon', 'Aeroports icones', 'icon-size', 0.005, 3, 1, ['apt-icon'], [['apt-icon', 'layout', 'icon-size', 1]]],
  ['apt_label', 'apt', 'label', 'Aeroports labels', 'echelle label', 0.05, 2, 4, ['apt-label-icon'], [['apt-label-icon', 'layout', 'icon-size', 1]]],
  ['nav_icon', 'nav', 'icon', 'Navaids icones', 'icon-size', 0.01, 2, 1.5, ['nav-icon'], [['nav-icon', 'layout', 'icon-size', 1]]],
  ['nav_label', 'nav', 'label', 'Navaids labels', 'echelle label', 0.05, 2, 2, ['nav-label-icon'], [['nav-label-icon', 'layout', 'icon-size', 1]]],
  ['rpp_icon', 'rpp', 'icon', 'Points report icones', 'icon-size', 0.01, 2, 1.5, ['rpp-icon'], [['rpp-icon', 'layout', 'icon-size', 1]]],
  ['rpp_label', 'rpp', 'label', 'Points report labels', 'echelle label', 0.05, 2, 2.5, ['rpp-label-icon'], [['rpp-label-icon', 'layout', 'icon-size', 1]]],
  ['obs_icon', 'obs', 'icon', 'Obstacles icones', 'icon-size', 0.01, 2, 4, ['obs-icon', 'obs-high-icon'], [['obs-icon', 'layout', 'icon-size', 1], ['obs-high-icon', 'layout', 'icon-size', 1]]],
  ['obs_label', 'obs', 'label', 'Obstacles altitude', 'text-size', 0.5, 1, 24, ['obs-label'], [['obs-label', 'layout', 'text-size', 1]]],
  ['obs_wind_icon', 'obs', 'icon', 'Eoliennes icones', 'icon-size', 0.01, 2, 4, ['obs-wind-icon'], [['obs-wind-icon', 'layout', 'icon-size', 1]]],
  ['obs_wind_label', 'obs', 'label', 'Eoliennes altitude', 'text-size', 0.5, 1, 24, ['obs-wind-label'], [['obs-wind-label', 'layout', 'text-size', 1]]],
  ['act_icon', 'act', 'icon', 'Activites icones', 'icon-size', 0.01, 2, 4, ['act-icon'], [['act-icon', 'layout', 'icon-size', 1]]],
  ['act_label', 'act', 'label', 'Activites numero AIP', 'text-size', 0.5, 1, 24, ['act-label'], [['act-label', 'layout', 'text-size', 1]]],
  ['wind_barb', 'weather', 'icon', 'Barbules vent', 'echelle longueur', 0.05, 2, 2, ['weather-pmtiles-wind-barb'], [['weather-pmtiles-wind-barb', 'layout', 'icon-size', 1]]],
  ['hot', 'hot', 'icon', 'Hotspots', 'rayon px', 0.1, 2, 12, ['hot-outer', 'hot-inner'], [['hot-outer', 'paint', 'circle-radius', 1], ['hot-outer', 'paint', 'circle-stroke-width', 0.25], ['hot-inner', 'paint', 'circle-radius', 2.5 / 6]]],
  ['itv', 'itv', 'icon', 'Itinéraires VFR', 'épaisseur px', 0.1, 1, 6, ['itv-line-mandatory', 'itv-line-recommended', 'itv-line-unspecified', 'itv-alt-label'], [['itv-line-mandatory', 'paint', 'line-width', 1.3], ['itv-line-recommended', 'paint', 'line-width', 1], ['itv-line-unspecified', 'paint', 'line-width', 1]]],
  ['route_hdg', 'route', 'icon', 'Route caps', 'echelle cap', 0.05, 2, 4, ['route-hdg-icon', 'route-hdg-label-icon'], []],
  ['route_tick', 'route', 'label', 'Route minutes', 'echelle minutes', 0.05, 2, 4, ['route-tick-dot', 'route-tick-icon'], []],
];

const finite = (v) => typeof v === 'number' && Number.isFinite(v);
const round = (v, d) => {
  const k = 10 ** d;
  return Math.round(v * k) / k;
};
const copyEntry = (e) => ({ minzoom: e.minzoom, maxzoom: e.maxzoom, stops: e.stops.map((p) => ({ zoom: p.zoom, value: p.value })) });

// Entrée livrée utilisable : limites finies, au moins deux points, tous finis.
function usableShipped(e) {
  return Boolean(e) && finite(e.minzoom) && finite(e.maxzoom) && Array.isArray(e.stops) && e.stops.length >= 2
    && e.stops.every((p) => finite(p?.zoom) && finite(p?.value));
}

export const OVERLAY_ZOOM_TUNING_META = Object.freeze(ROWS.map(([key, overlay, kind, label, valueName, step, decimals, chartMax, layers, targets]) => {
  const shipped = OVERLAY_ZOOM_TUNING_DEFAULTS[key];
  return Object.freeze({
    key, overlay, kind, label, valueName, step, decimals, chartMax,
    layers: Object.freeze([...layers]),
    targets: Object.freeze(targets.map(([layer, type, property, factor]) => Object.freeze({ layer, type, property, factor }))),
    default: Object.freeze(copyEntry(usableShipped(shipped) ? shipped : FALLBACK)),
  });
}));

const META_BY_KEY = new Map(OVERLAY_ZOOM_TUNING_META.map((m) => [m.key, m]));
export const overlayTuningMeta = (key) => META_BY_KEY.get(key) ?? null;

// Anciens profils rangés par couche : l'entrée de la couche sert les nouvelles clés absentes.
const LEGACY = [
  ['asp', ['asp_label']], ['apt', ['apt_icon', 'apt_label']], ['nav', ['nav_icon', 'nav_label']],
  ['rpp', ['rpp_icon', 'rpp_label']], ['obs', ['obs_icon', 'obs_label', 'obs_wind_icon', 'obs_wind_label']],
  ['act', ['act_icon', 'act_label']], ['hot', ['hot']],
];

export const WIND_BARB_APPEARANCE_DEFAULTS = Object.freeze((() => {
  const out = { lengthScale: 1.45, strokeWidth: 1.5 };
  for (const k of Object.keys(out)) if (finite(WIND_BARB_APPEARANCE_TUNING_DEFAULTS?.[k])) out[k] = WIND_BARB_APPEARANCE_TUNING_DEFAULTS[k];
  return out;
})());

export function createDefaultOverlayZoomTuning() {
  const out = {};
  for (const m of OVERLAY_ZOOM_TUNING_META) out[m.key] = copyEntry(m.default);
  return out;
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

function sanitizeLimit(candidate, field, fallback) {
  const raw = candidate && has(candidate, field) ? candidate[field] : fallback;
  if (raw === null) return null;
  const n = typeof raw === 'number' ? raw : typeof raw === 'string' && raw.trim() !== '' ? Number(raw) : NaN;
  return Number.isFinite(n) ? round(clamp(n, ZMIN, ZMAX), 2) : null;
}

function sanitizeStops(candidate, meta) {
  const fallback = () => meta.default.stops.map((p) => ({ zoom: p.zoom, value: p.value }));
  const raw = candidate?.stops ?? meta.default.stops;
  if (!Array.isArray(raw) || raw.length < 2) return fallback();
  const num = (v) => (typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN);
  const pts = raw
    .map((p) => ({ zoom: num(p?.zoom), value: num(p?.value) }))
    .filter((p) => Number.isFinite(p.zoom) && Number.isFinite(p.value))
    .map((p) => ({ zoom: clamp(p.zoom, ZMIN, ZMAX), value: clamp(p.value, OVERLAY_TUNING_MIN_VALUE, OVERLAY_TUNING_MAX_VALUE) }))
    .sort((a, b) => a.zoom - b.zoom);
  if (pts.length < 2) return fallback();
  for (let i = 1; i < pts.length; i += 1) {
    if (pts[i].zoom <= pts[i - 1].zoom) pts[i].zoom = clamp(pts[i - 1].zoom + 0.1, ZMIN, ZMAX);
  }
  return pts.map((p) => ({ zoom: round(p.zoom, 2), value: round(p.value, meta.decimals) }));
}

export function sanitizeOverlayZoomTuning(tuning) {
  const rec = isObject(tuning) ? tuning : {};
  const out = {};
  for (const meta of OVERLAY_ZOOM_TUNING_META) {
    let candidate = isObject(rec[meta.key]) ? rec[meta.key] : null;
    if (!candidate) {
      const legacy = LEGACY.find(([layer, keys]) => keys.includes(meta.key) && isObject(rec[layer]));
      candidate = legacy ? rec[legacy[0]] : null;
    }
    const minzoom = sanitizeLimit(candidate, 'minzoom', meta.default.minzoom);
    let maxzoom = sanitizeLimit(candidate, 'maxzoom', meta.default.maxzoom);
    if (minzoom !== null && maxzoom !== null && maxzoom < minzoom) maxzoom = minzoom;
    out[meta.key] = { minzoom, maxzoom, stops: sanitizeStops(candidate, meta) };
  }
  return out;
}

export const cloneOverlayZoomTuning = (tuning) => sanitizeOverlayZoomTuning(tuning);

export function isOverlayZoomVisible(tuning, key, zoom) {
  const entry = tuning?.[key];
  if (!entry) return true;
  if (finite(entry.minzoom) && zoom < entry.minzoom) return false;
  if (finite(entry.maxzoom) && zoom > entry.maxzoom) return false;
  return true;
}

export function evaluateZoomCurve(entry, zoom) {
  const stops = Array.isArray(entry?.stops) ? [...entry.stops].sort((a, b) => a.zoom - b.zoom) : [];
  if (!stops.length) return 0;
  if (zoom <= stops[0].zoom) return stops[0].value;
  const last = stops[stops.length - 1];
  if (zoom >= last.zoom) return last.value;
  for (let i = 1; i < stops.length; i += 1) {
    const a = stops[i - 1];
    const b = stops[i];
    if (zoom <= b.zoom) {
      const gap = b.zoom - a.zoom || 1;
      return a.value + ((b.value - a.value) * (zoom - a.zoom)) / gap;
    }
  }
  return last.value;
}

export function getOverlayTuningSizeValue(tuning, key, zoom) {
  const entry = tuning?.[key];
  return entry ? evaluateZoomCurve(entry, zoom) : 1;
}

export function buildZoomInterpolation(stops, factor = 1, digits = 4) {
  const expr = ['interpolate', ['linear'], ['zoom']];
  for (const p of stops ?? []) expr.push(p.zoom, round(p.value * factor, digits));
  return expr;
}

export function getOverlayZoomRange(entry) {
  return { minzoom: finite(entry?.minzoom) ? entry.minzoom : 0, maxzoom: finite(entry?.maxzoom) ? entry.maxzoom : APPLY_MAX_ZOOM };
}

export function sanitizeWindBarbAppearance(appearance) {
  const rec = isObject(appearance) ? appearance : {};
  const read = (k) => {
    const v = rec[k];
    const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
    return Number.isFinite(n) ? n : WIND_BARB_APPEARANCE_DEFAULTS[k];
  };
  return {
    lengthScale: round(clamp(read('lengthScale'), MIN_WIND_BARB_LENGTH_SCALE, MAX_WIND_BARB_LENGTH_SCALE), 2),
    strokeWidth: round(clamp(read('strokeWidth'), MIN_WIND_BARB_STROKE_WIDTH, MAX_WIND_BARB_STROKE_WIDTH), 2),
  };
}

// Application sur la carte du rendu GL : plage de zoom des calques et expressions de taille ;
// un calque absent est sauté.
export function applyOverlayZoomTuning(map, tuning) {
  for (const meta of OVERLAY_ZOOM_TUNING_META) {
    const entry = tuning?.[meta.key] ?? meta.default;
    const range = getOverlayZoomRange(entry);
    for (const id of meta.layers) {
      if (map.getLayer(id)) map.setLayerZoomRange(id, range.minzoom, range.maxzoom);
    }
    for (const t of meta.targets) {
      if (!map.getLayer(t.layer)) continue;
      const value = buildZoomInterpolation(entry.stops, t.factor);
      if (t.type === 'layout') map.setLayoutProperty(t.layer, t.property, value);
      else map.setPaintProperty(t.layer, t.property, value);
    }
  }
}
