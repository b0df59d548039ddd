// Chargement de MapLibre GL JS : adresse absolue du worker (sans elle la bibliothèque n'en trouve
// aucun quand la page vient du schéma propre du programme) et espace de noms global.
import * as maplibregl from '../lib/maplibre-gl/maplibre-gl.mjs';

maplibregl.setWorkerUrl(new URL('../lib/maplibre-gl/maplibre-gl-worker.mjs', import.meta.url).href);
window.maplibregl = maplibregl;

export default maplibregl;
