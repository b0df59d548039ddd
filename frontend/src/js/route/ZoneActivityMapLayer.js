// Carte : zones traversées par la route selon leur activité à l'heure jugée (horaire de la route
// par défaut, ou l'instant choisi) : voile clair sur les zones inactives (estompées), contour
// rouge épais sur les actives, orange pointillé sur les inconnues. Couches posées sous la route.
import { state } from '../state.js';
import { ZONE_ACTIVITY_EVENT, zoneFeatures } from './RouteZoneActivity.js';

export const SOURCE_ID = 'zone-activity';
const VEIL_LAYER = 'zone-activity-veil';
const ACTIVE_FILL_LAYER = 'zone-activity-active-fill';
const LINE_LAYER = 'zone-activity-line';
const UNKNOWN_LINE_LAYER = 'zone-activity-unknown-line';
const VERDICT_COLORS = Object.freeze({ active: '#d0021b', inactive: '#7f8c8d', unknown: '#e67e22' });

let glMap = null;
let onStyleLoad = null;

// Collection de la carte : une entité par zone, le verdict le plus fort de ses traversées.
const RANK = { active: 3, unknown: 2, inactive: 1 };
function zoneActivityMapData(result, features = zoneFeatures) {
  const best = new Map();
  for (const z of result?.zones ?? []) {
    const cur = best.get(z.key);
    if (!cur || (RANK[z.verdict] ?? 0) > (RANK[cur.verdict] ?? 0)) best.set(z.key, z);
  }
  const out = [];
  for (const z of best.values()) {
    const f = features.get(z.key);
    if (!f?.geometry) continue;
    out.push({ type: 'Feature', geometry: f.geometry, properties: { key: z.key, name: z.name, verdict: z.verdict } });
  }
  return { type: 'FeatureCollection', features: out };
}

// Voile des zones inactives : couleur du fond de la carte (clair sur la carte OACI, sombre sans
// fond installé), pour que la zone s'estompe au lieu de ressortir.
function veilColor(style) {
  const bg = (style?.layers ?? []).find((l) => l.type === 'background');
  const c = bg?.paint?.['background-color'];
  return typeof c === 'string' && c ? c : '#ffffff';
}

function beforeRoute(map) {
  const layers = map.getStyle?.()?.layers ?? [];
  return layers.find((l) => String(l.id).startsWith('route-'))?.id;
}

function syncZoneActivityMap() {
  const map = state.map?.getMaplibreMap?.();
  if (!map || typeof map.addLayer !== 'function') return;
  if (map !== glMap) {
    if (glMap && onStyleLoad) {
      try {
        glMap.off('style.load', onStyleLoad);
      } catch {
        // carte déjà détruite
      }
    }
    glMap = map;
    onStyleLoad = () => syncZoneActivityMap();
    map.on('style.load', onStyleLoad);
  }
  try {
    const data = zoneActivityMapData(state.routeZoneActivityMap ?? state.routeZoneActivity);
    const src = map.getSource(SOURCE_ID);
    if (src) src.setData(data);
    else map.addSource(SOURCE_ID, { type: 'geojson', data });
    const before = beforeRoute(map);
    const veil = veilColor(map.getStyle?.());
    if (!map.getLayer(VEIL_LAYER)) {
      map.addLayer({
        id: VEIL_LAYER, type: 'fill', source: SOURCE_ID, filter: ['==', ['get', 'verdict'], 'inactive'],
        paint: { 'fill-color': veil, 'fill-opacity': 0.6 },
      }, before);
    } else map.setPaintProperty(VEIL_LAYER, 'fill-color', veil);
    if (!map.getLayer(ACTIVE_FILL_LAYER)) {
      map.addLayer({
        id: ACTIVE_FILL_LAYER, type: 'fill', source: SOURCE_ID, filter: ['==', ['get', 'verdict'], 'active'],
        paint: { 'fill-color': VERDICT_COLORS.active, 'fill-opacity': 0.16 },
      }, before);
    }
    if (!map.getLayer(LINE_LAYER)) {
      map.addLayer({
        id: LINE_LAYER, type: 'line', source: SOURCE_ID, filter: ['!=', ['get', 'verdict'], 'unknown'], layout: { 'line-join': 'round' },
        paint: {
          'line-color': ['match', ['get', 'verdict'], 'active', VERDICT_COLORS.active, VERDICT_COLORS.inactive],
          'line-width': ['match', ['get', 'verdict'], 'active', 3.5, 1],
          'line-opacity': ['match', ['get', 'verdict'], 'inactive', 0.5, 0.95],
        },
      }, before);
    }
    if (!map.getLayer(UNKNOWN_LINE_LAYER)) {
      map.addLayer({
        id: UNKNOWN_LINE_LAYER, type: 'line', source: SOURCE_ID, filter: ['==', ['get', 'verdict'], 'unknown'], layout: { 'line-join': 'round' },
        paint: { 'line-color': VERDICT_COLORS.unknown, 'line-width': 2.2, 'line-dasharray': [2, 1.5] },
      }, before);
    }
  } catch (err) {
    // style en cours de rechargement : le prochain « style.load » rajoute tout
    console.debug?.('[zones] carte:', err?.message ?? err);
  }
}

if (typeof document !== 'undefined') {
  document.addEventListener(ZONE_ACTIVITY_EVENT, syncZoneActivityMap);
  document.addEventListener('skarvel:map-ready', syncZoneActivityMap);
}
