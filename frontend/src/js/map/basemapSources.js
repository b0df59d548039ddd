// Table des fonds de carte : clés reconnues et enregistrées, sources raster (modèle de tuiles,
// zooms de la source), limites de zoom de la vue par fond, style raster construit par une seule
// règle.
import { GLYPHS_URL, IGN_OACI_URL, IGN_OACI_OPTS, OTM_URL, SAT_URL, SAT_OPTS } from '../config.js';
import { BACKGROUND_LAYER_ID, BACKGROUND_COLOR } from './MapView.js';

export const DEFAULT_SOURCE = 'oaci';
export const FALLBACK_SOURCE = 'aip';
export const SUPPORTED_SOURCES = ['ign', 'sat', 'aip', 'oaci', 'weather'];
export const PERSISTED_SOURCES = ['ign', 'sat', 'aip', 'oaci'];

// Sources raster : un modèle de tuiles, les zooms de la source et ceux de la vue.
export const RASTER_SOURCES = Object.freeze({
  ign: { source: 'ign', tiles: IGN_OACI_URL, tileSize: IGN_OACI_OPTS.tileSize, minzoom: 6, maxzoom: IGN_OACI_OPTS.maxNativeZoom, attribution: `© ${IGN_OACI_OPTS.attribution}` },
  sat: { source: 'sat', tiles: SAT_URL, tileSize: 256, minzoom: 2.5, maxzoom: SAT_OPTS.maxNativeZoom, attribution: SAT_OPTS.attribution },
  aip: { source: 'opentopo', tiles: OTM_URL, tileSize: 256, minzoom: 0, maxzoom: 17, attribution: '© OpenTopoMap (CC-BY-SA)' },
});

export const ZOOM_LIMITS = Object.freeze({
  ign: [6, 13],
  sat: [2.5, 19],
  aip: [2.5, 17],
  oaci: [2.5, 17],
  weather: [2.5, 17],
});

// Style raster construit par une seule règle pour les trois sources raster.
export function buildRasterStyle({ source, tiles, tileSize = 256, minzoom = 0, maxzoom = 22, attribution }) {
  return {
    version: 8,
    glyphs: GLYPHS_URL,
    sources: {
      [source]: { type: 'raster', tiles: [tiles], tileSize, minzoom, maxzoom, attribution },
    },
    layers: [
      { id: BACKGROUND_LAYER_ID, type: 'background', paint: { 'background-color': BACKGROUND_COLOR } },
      { id: `${source}-raster`, type: 'raster', source },
    ],
  };
}


// Clé du fond en ligne dont la source MapLibre porte ce nom, ou null.
export function rasterKeyOfSource(sourceId) {
  for (const [key, def] of Object.entries(RASTER_SOURCES)) if (def.source === sourceId) return key;
  return null;
}
