// Déclinaison de référence de la carte : calculée au point de référence au démarrage, puis au
// centre de la carte à chaque changement de maille de 0,05° (les champs `decl` et `declSrc`
// sont lus par la règle et le stockage des navigations).
import { state } from '../state.js';
import { declinationAt, writeDeclinationFields } from '../utils/declination.js';

const REFERENCE_POINT = Object.freeze({ lat: 43.2965, lng: 5.3698 });
export const DECL_CENTER_GRID_DEG = 0.05;

// Cellule de la grille de 0,05° qui contient le centre : la déclinaison est elle-même
// échantillonnée sur cette grille, un déplacement plus petit ne peut pas la changer.
export function declinationCell(lat, lng) {
  return `${Math.round(lat / DECL_CENTER_GRID_DEG)}|${Math.round(lng / DECL_CENTER_GRID_DEG)}`;
}

export function writeReferenceDeclination(lat = REFERENCE_POINT.lat, lng = REFERENCE_POINT.lng) {
  writeDeclinationFields(declinationAt(lat, lng));
}

// Suit le centre de la carte ; le mode vol émet `moveend` plusieurs fois par seconde, seule une
// nouvelle cellule recalcule.
export function followMapCentre(map = state.map) {
  if (!map || typeof map.on !== 'function' || typeof map.getCenter !== 'function') return;
  let previousCell = '';
  map.on('moveend', () => {
    const c = map.getCenter();
    if (!c || !Number.isFinite(c.lat) || !Number.isFinite(c.lng)) return;
    const cell = declinationCell(c.lat, c.lng);
    if (cell === previousCell) return;
    previousCell = cell;
    writeReferenceDeclination(c.lat, c.lng);
  });
}
