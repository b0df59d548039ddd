// Objets que l'application pose sur la carte unique : groupes, tracés (lignes, rectangles,
// cercles) et marqueurs HTML avec infobulles et popups. Ils se réinstallent à chaque style.load.
// Tous les tracés partagent la source GeoJSON « skarvel-paths », une ou deux couches chacun.
// Classes : MapObject et LayerGroup (MapObject.js), GeoPath (GeoPath.js), MarkerLayer (MarkerLayer.js).
import { latLng, latLngBounds } from './geometry.js';
import { LayerGroup } from './MapObject.js';
import { GeoPath } from './GeoPath.js';
import { MarkerLayer } from './MarkerLayer.js';

export function createMarker(position, options) {
  return new MarkerLayer(position, options);
}

export function createCircleMarker(position, options) {
  return new GeoPath('circle', latLng(position), options);
}

export function createPolyline(positions, options) {
  return new GeoPath('polyline', (positions || []).map((p) => latLng(p)), options);
}

export function createRectangle(bounds, options) {
  return new GeoPath('rectangle', latLngBounds(bounds), options);
}

export function createLayerGroup(objects) {
  return new LayerGroup(objects);
}
