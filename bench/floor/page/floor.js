// Page du plancher : la même bibliothèque de carte, le même protocole PMTiles et le même style
// que le programme, rien d'autre. Fenêtre montrée dès l'évaluation du module ; ligne
// « [floor] fond affiché à N ms » à la première image complète.
import maplibregl from '/src/js/map/maplibre-global.js';
import { ensurePmtilesProtocol } from '/src/js/map/PmtilesProtocolManager.js';
import { oaciStyleFromStatus } from '/src/js/map/ProtomapsOaciManager.js';

// Vue de départ du programme (centre et zoom de MapManager).
const CENTER = [5.3698, 43.2965];
const ZOOM = 8;

// Fenêtre montrée tout de suite : une vue cachée ne reçoit aucune image d'animation.
window.webkit?.messageHandlers?.floor?.postMessage('show');

async function readStatus() {
  try {
    const res = await fetch('/floor/status.json', { cache: 'no-store' });
    return res.ok ? await res.json() : null;
  } catch {
    return null;
  }
}

function emptyStyle() {
  return {
    version: 8,
    sources: { empty: { type: 'geojson', data: { type: 'FeatureCollection', features: [] } } },
    layers: [{ id: 'fond', type: 'background', paint: { 'background-color': '#eef2f4' } }],
  };
}

const answer = await readStatus();
// Réponse du banc d'essai : { ok: statut }.
const status = answer?.ok ?? answer;
const installed = status?.ready === true && Boolean(status.worldUrl);
ensurePmtilesProtocol();
const style = installed ? await oaciStyleFromStatus(status) : emptyStyle();
const map = new maplibregl.Map({
  container: 'map',
  style,
  center: CENTER,
  zoom: ZOOM,
  minZoom: 2.5,
  maxZoom: 13,
  dragRotate: false,
  renderWorldCopies: false,
  validateStyle: false,
  maxTileCacheZoomLevels: 3,
});
window.floorMap = map;
// Première image complète : plus aucune tuile ni transition en cours.
map.once('idle', () => {
  const ms = Math.round(performance.now());
  console.info(`[floor] ${installed ? 'fond affiché' : 'carte vide affichée'} à ${ms} ms`);
});
