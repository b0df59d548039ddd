// Page du plancher : la même bibliothèque de carte, le même protocole PMTiles et le même style
// que le programme, rien d'autre. Fenêtre montrée dès l'évaluation du module ; ligne
// « [floor] fond affiché à N ms » à la première image complète. Avec ?toggle=… ou ?draw=…, les
// interactions des bancs du programme, mesurées par les mêmes fonctions (measure.js) : une
// ligne « [floor] toggle {…} » par bascule, « [floor] draw {…} » pour le saut et le glissement,
// puis « [floor] fin ».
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
const params = new URLSearchParams(location.search);

// Sources, calques et images que le programme pose sur le fond, tels qu'il les a donnés.
async function addExtra() {
  const res = await fetch('/floor/extra.json', { cache: 'no-store' }).catch(() => null);
  if (!res?.ok) return;
  const extra = await res.json();
  for (const [name, img] of Object.entries(extra.images ?? {})) {
    if (map.hasImage(name)) continue;
    const bytes = Uint8Array.from(atob(img.data), (c) => c.charCodeAt(0));
    map.addImage(name, { width: img.width, height: img.height, data: bytes }, { pixelRatio: img.pixelRatio ?? 1, sdf: Boolean(img.sdf) });
  }
  for (const [id, source] of Object.entries(extra.sources ?? {})) if (!map.getSource(id)) map.addSource(id, source);
  for (const layer of extra.layers ?? []) if (!map.getLayer(layer.id)) map.addLayer(layer);
}

async function runScenario() {
  const view = params.get('view')?.split(',').map(Number);
  if (view?.length === 3) {
    map.jumpTo({ center: [view[0], view[1]], zoom: view[2] });
    await measureIdle(map, 60000);
  }
  if (params.has('toggle')) {
    const layers = params.get('toggle').split(',').filter((id) => map.getLayer(id));
    const n = Number(params.get('n') ?? 6);
    for (let i = 0; i < n; i++) {
      const on = map.getLayoutProperty(layers[0], 'visibility') === 'none';
      const t = await measureToggle(map, () => {
        for (const id of layers) map.setLayoutProperty(id, 'visibility', on ? 'visible' : 'none');
      });
      console.info(`[floor] toggle ${JSON.stringify({ on, ...t })}`);
    }
  }
  if (params.has('draw')) {
    const [lon, lat] = params.get('draw').split(',').map(Number);
    console.info(`[floor] draw ${JSON.stringify(await measureDraw(map, lon, lat, params.get('source') ?? 'd_fr'))}`);
  }
  console.info('[floor] fin');
}

if (params.has('toggle') || params.has('draw')) map.once('load', async () => {
  await addExtra().catch((err) => console.error(`[floor] calques : ${err.message}`));
  map.once('idle', () => runScenario().catch((err) => console.error(`[floor] scénario : ${err.message}`)));
  map.triggerRepaint();
});
// Première image complète : plus aucune tuile ni transition en cours.
map.once('idle', () => {
  const ms = Math.round(performance.now());
  console.info(`[floor] ${installed ? 'fond affiché' : 'carte vide affichée'} à ${ms} ms`);
});
