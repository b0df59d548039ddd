// Corps de script (pilote d'essai) : les alertes sont notées au lieu d'être montrées, des couches
// d'essai autour de Marseille remplacent les couches installées (obstacles, zone d'activité,
// balise, point de report, CTR et zone réglementée), puis elles sont allumées et rechargées.
window.__alerts = [];
window.alert = (m) => window.__alerts.push(String(m));
const V = await import('./src/js/map/VectorOverlayManager.js');
const G = await import('./src/js/data/GeojsonDataManager.js');
const S = await import('./src/js/map/overlayState.js');
const pt = (lng, lat, properties) => ({ type: 'Feature', geometry: { type: 'Point', coordinates: [lng, lat] }, properties });
const box = (w, s, e, n, properties) => ({ type: 'Feature', geometry: { type: 'Polygon', coordinates: [[[w, s], [e, s], [e, n], [w, n], [w, s]]] }, properties });
const FIX = {
  obs: [pt(5.35, 43.62, { name: 'Pylône', elevation: { value: 2350, unit: 1 }, height: { value: 600, unit: 1 } })],
  act: [pt(5.95, 43.45, { sia: { kind: 'Pje', id: '[LF][Pje 61.7]' } })],
  nav: [pt(5.3, 43.68, { name: 'TESTVOR', identifier: 'TST', type: 0, frequency: 115.5 })],
  rpp: [pt(6.1, 43.72, { name: 'ECHO' })],
  asp: [
    box(5.1, 43.35, 5.35, 43.5, { name: 'CTR PROVENCE', type: 4, icaoClass: 3, lowerLimit: { value: 0, unit: 1, referenceDatum: 0 }, upperLimit: { value: 3000, unit: 1, referenceDatum: 1 } }),
    box(5.6, 43.8, 5.85, 43.95, { name: 'LF-R 95 A', type: 1, lowerLimit: { value: 0, unit: 1, referenceDatum: 0 }, upperLimit: { value: 5000, unit: 1, referenceDatum: 1 } }),
  ],
};
S.setOverlayDependencies({ loadGeojson: async (key, file) => (FIX[key] ? { type: 'FeatureCollection', features: FIX[key] } : G.loadManagedGeojson(key, file)) });
await V.setEnabledOverlayKeys(['asp', 'apt', 'nav', 'rpp', 'obs', 'act'], { persist: false });
await V.reloadGeojsonData();
const counts = {};
for (const k of ['asp', 'obs', 'act', 'nav', 'rpp']) counts[k] = (V.getLoadedDataset(k)?.features ?? []).length;
return counts;
