// Réglages de zoom appliqués par le rendu GL : plage de zoom et courbe de taille de chaque entrée,
// valeurs livrées, assainissement d'un réglage reçu et expressions MapLibre qui en découlent.

export const APPLY_MAX_ZOOM = 24;
const ZMIN = 2.5;
const ZMAX = 20;
const VMIN = 0.01;
const VMAX = 64;

const s = (...pairs) => pairs.map(([zoom, value]) => ({ zoom, value }));

// clé → [calques (plage de zoom), cibles de taille [calque, 'layout'|'paint', propriété, facteur]]
export const TUNING_TARGETS = Object.freeze({
  asp_label: [['asp-label-icon'], [['asp-label-icon', 'layout', 'icon-size', 1]]],
  apt_icon: [['apt-icon'], [['apt-icon', 'layout', 'icon-size', 1]]],
  apt_label: [['apt-label-icon'], [['apt-label-icon', 'layout', 'icon-size', 1]]],
  nav_icon: [['nav-icon'], [['nav-icon', 'layout', 'icon-size', 1]]],
  nav_label: [['nav-label-icon'], [['nav-label-icon', 'layout', 'icon-size', 1]]],
  rpp_icon: [['rpp-icon'], [['rpp-icon', 'layout', 'icon-size', 1]]],
  rpp_label: [['rpp-label-icon'], [['rpp-label-icon', 'layout', 'icon-size', 1]]],
  obs_icon: [['obs-icon', 'obs-high-icon'], [['obs-icon', 'layout', 'icon-size', 1], ['obs-high-icon', 'layout', 'icon-size', 1]]],
  obs_label: [['obs-label'], [['obs-label', 'layout', 'text-size', 1]]],
  obs_wind_icon: [['obs-wind-icon'], [['obs-wind-icon', 'layout', 'icon-size', 1]]],
  obs_wind_label: [['obs-wind-label'], [['obs-wind-label', 'layout', 'text-size', 1]]],
  act_icon: [['act-icon'], [['act-icon', 'layout', 'icon-size', 1]]],
  act_label: [['act-label'], [['act-label', 'layout', 'text-size', 1]]],
  wind_barb: [['weather-pmtiles-wind-barb'], [['weather-pmtiles-wind-barb', 'layout', 'icon-size', 1]]],
  hot: [['hot-outer', 'hot-inner'], [['hot-outer', 'paint', 'circle-radius', 1], ['hot-outer', 'paint', 'circle-stroke-width', 0.25], ['hot-inner', 'paint', 'circle-radius', 2.5 / 6]]],
  itv: [['itv-line-mandatory', 'itv-line-recommended', 'itv-line-unspecified', 'itv-alt-label'], [['itv-line-mandatory', 'paint', 'line-width', 1.3], ['itv-line-recommended', 'paint', 'line-width', 1], ['itv-line-unspecified', 'paint', 'line-width', 1]]],
  route_hdg: [['route-hdg-icon', 'route-hdg-label-icon'], []],
  route_tick: [['route-tick-dot', 'route-tick-icon'], []],
});

export const TUNING_DEFAULTS = Object.freeze({
  asp_label: { minzoom: 10, maxzoom: 18.5, stops: s([10, 0.86], [17, 4]) },
  apt_icon: { minzoom: 5, maxzoom: 13, stops: s([5, 0.12], [20, 0.499]) },
  apt_label: { minzoom: 8.5, maxzoom: 19, stops: s([7.29, 0.14], [16.15, 3]) },
  nav_icon: { minzoom: 8, maxzoom: 18.5, stops: s([7, 0.5], [18.15, 1]) },
  nav_label: { minzoom: 8, maxzoom: 18.5, stops: s([7.13, 0.33], [13, 1]) },
  rpp_icon: { minzoom: 9, maxzoom: 18.5, stops: s([8, 0.3], [10, 0.5], [13, 0.8]) },
  rpp_label: { minzoom: 9, maxzoom: 18.5, stops: s([8, 0.3], [9.98, 0.91], [13, 1.81]) },
  obs_icon: { minzoom: 9, maxzoom: 18.6, stops: s([8.99, 1.76], [17.45, 3]) },
  obs_label: { minzoom: 9, maxzoom: 18.6, stops: s([10, 9], [15, 13]) },
  obs_wind_icon: { minzoom: 8, maxzoom: 18.6, stops: s([7.62, 0.7], [17.45, 3]) },
  obs_wind_label: { minzoom: 8.5, maxzoom: 18.6, stops: s([7.58, 5.1], [15.78, 18.7]) },
  act_icon: { minzoom: 9, maxzoom: 18.6, stops: s([9.38, 1.47], [15.1, 2.51]) },
  act_label: { minzoom: 10, maxzoom: 18.6, stops: s([10, 9], [15, 13]) },
  wind_barb: { minzoom: 2.5, maxzoom: 20, stops: s([2.5, 0.6], [5.25, 0.64], [20, 1.4]) },
  hot: { minzoom: 7.6, maxzoom: 18.5, stops: s([7, 9], [13, 9]) },
  itv: { minzoom: 9, maxzoom: 18.5, stops: s([9, 1.2], [13, 2.4]) },
  route_hdg: { minzoom: 7.9, maxzoom: 20, stops: s([7.33, 2.5], [11.5, 1.5], [16.27, 0.1]) },
  route_tick: { minzoom: 7.9, maxzoom: 20, stops: s([7.98, 2.8], [11.09, 1.93], [19.78, 0.1]) },
});

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

function sanitizeEntry(entry, fallback) {
  if (!entry || typeof entry !== 'object') return fallback;
  const minzoom = finite(entry.minzoom) ? clamp(entry.minzoom, ZMIN, ZMAX) : entry.minzoom === null ? null : fallback.minzoom;
  const maxzoom = finite(entry.maxzoom) ? clamp(entry.maxzoom, ZMIN, ZMAX) : entry.maxzoom === null ? null : fallback.maxzoom;
  const stops = [];
  for (const st of Array.isArray(entry.stops) ? [...entry.stops].sort((a, b) => a?.zoom - b?.zoom) : []) {
    if (!finite(st?.zoom) || !finite(st?.value)) continue;
    const zoom = clamp(st.zoom, ZMIN, ZMAX);
    if (stops.length && zoom - stops[stops.length - 1].zoom < 0.1) continue;
    stops.push({ zoom, value: clamp(st.value, VMIN, VMAX) });
  }
  return { minzoom, maxzoom, stops: stops.length >= 2 ? stops : fallback.stops };
}

export function sanitizeTuning(record) {
  const out = {};
  for (const key of Object.keys(TUNING_DEFAULTS)) out[key] = sanitizeEntry(record?.[key], TUNING_DEFAULTS[key]);
  return out;
}

export function tuningCurve(entry, factor = 1) {
  const expr = ['interpolate', ['linear'], ['zoom']];
  for (const st of entry.stops) expr.push(st.zoom, st.value * factor);
  return expr;
}

// L'entrée masque-t-elle ses calques à ce zoom ?
export function tuningHidesAt(entry, zoom) {
  if (!entry) return false;
  if (finite(entry.minzoom) && zoom < entry.minzoom) return true;
  if (finite(entry.maxzoom) && zoom >= entry.maxzoom) return true;
  return false;
}

// Application sur la carte ; chaque calque absent est sauté.
export function applyTuning(map, tuning) {
  for (const [key, [layers, targets]] of Object.entries(TUNING_TARGETS)) {
    const entry = tuning[key] ?? TUNING_DEFAULTS[key];
    for (const id of layers) {
      if (!map.getLayer(id)) continue;
      map.setLayerZoomRange(id, entry.minzoom ?? 0, entry.maxzoom ?? APPLY_MAX_ZOOM);
    }
    for (const [id, kind, prop, factor] of targets) {
      if (!map.getLayer(id)) continue;
      const value = tuningCurve(entry, factor);
      if (kind === 'layout') map.setLayoutProperty(id, prop, value);
      else map.setPaintProperty(id, prop, value);
    }
  }
}
