// Chargement de MapLibre GL JS : adresse absolue du worker (sans elle la bibliothèque n'en trouve
// aucun quand la page vient du schéma propre du programme) et espace de noms global.
import * as maplibregl from '../lib/maplibre-gl/maplibre-gl.mjs';

maplibregl.setWorkerUrl(new URL('../lib/maplibre-gl/maplibre-gl-worker.mjs', import.meta.url).href);
// Deux travailleurs suffisent à une carte : chacun garde sa propre machine JavaScript et son
// tas, et la bibliothèque en prend la moitié des cœurs par défaut.
maplibregl.setWorkerCount(2);
window.maplibregl = maplibregl;

export default maplibregl;
