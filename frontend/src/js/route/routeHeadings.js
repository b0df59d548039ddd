// Cases de cap : position décalée de la route à l'écran, texte du cap (vrai ou magnétique) et
// bouton du mode de cap avec la déclinaison moyenne des cases.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { savePrefs } from '../storage/PrefsManager.js';
import { latLng } from '../map/geometry.js';
import { declinationAt, declinationLabel } from '../utils/declination.js';
import { headingText } from './routeStyle.js';
import { requestRouteRedraw } from './routeRedrawHook.js';

// Position déplacée à l'écran perpendiculairement à la route (à droite du sens de vol).
export function offsetPoint(position, bearingDeg, px) {
  const view = state.map;
  if (!px || !view) return latLng(position);
  const b = ((bearingDeg + 90) * Math.PI) / 180;
  const p = view.latLngToContainerPoint(position);
  return view.containerPointToLatLng({ x: p.x + Math.sin(b) * px, y: p.y - Math.cos(b) * px });
}

export function routeHeadingForCap(trueHeading, position) {
  // Déclinaison inconnue : cap calculé sans correction, et decl null pour que la moyenne du
  // bouton de cap l'annonce inconnue au lieu de 0°.
  const decl = declinationAt(position.lat, position.lng);
  return { text: headingText(trueHeading, decl ?? 0, state.routeHeadingMode === 'true' ? 'true' : 'magnetic'), decl };
}

export function refreshRouteHeadingModeControl() {
  if (typeof document === 'undefined') return;
  const btn = document.getElementById('headingModeBtn');
  if (!btn) return;
  const isTrue = state.routeHeadingMode === 'true';
  btn.textContent = t(isTrue ? 'route.heading.true.short' : 'route.heading.magnetic.short');
  btn.classList.toggle('active', isTrue);
  btn.setAttribute('aria-pressed', isTrue ? 'true' : 'false');
  btn.title = t(isTrue ? 'route.heading.showMagnetic' : 'route.heading.showTrue', {
    declination: declinationLabel(state.routeHeadingDeclinationAverage),
  });
}

export function toggleRouteHeadingMode() {
  state.routeHeadingMode = state.routeHeadingMode === 'true' ? 'magnetic' : 'true';
  savePrefs({ routeHeadingMode: state.routeHeadingMode }).catch((err) => console.warn('[route] préférence du mode de cap:', err));
  refreshRouteHeadingModeControl();
  requestRouteRedraw();
}

// Couches des étiquettes que la case de cap automatique évite (cartes des terrains, balises et
// points de report, pictogrammes des terrains).
const HEADING_AVOID_LAYERS = Object.freeze(['apt-label-icon', 'nav-label-icon', 'rpp-label-icon', 'apt-icon']);

// Position automatique de la case : à droite du sens du vol, sinon à gauche quand seule la gauche
// est libre ; ni l'une ni l'autre libre, la droite. isFree(position) dit si la case y tient sans
// couvrir d'étiquette ; clearOfBoxes(position), si elle ne couvre pas une case déjà posée (deux
// branches sur une même ligne, aller et retour) : une case ne se pose jamais sur une autre quand
// l'autre côté le permet.
export function pickHeadingPosition(right, left, isFree, clearOfBoxes = () => true) {
  const clear = typeof clearOfBoxes === 'function' ? clearOfBoxes : () => true;
  const free = (p) => clear(p) && (typeof isFree !== 'function' || isFree(p));
  if (free(right)) return right;
  if (free(left)) return left;
  if (clear(right)) return right;
  return clear(left) ? left : right;
}

// Deux cases (points d'écran x, y) de côté size px se recouvrent-elles ?
export function headingBoxesOverlap(a, b, size) {
  return Math.abs(a.x - b.x) < size && Math.abs(a.y - b.y) < size;
}

// Case de côté half px autour de position, libre de toute étiquette dessinée ; sans carte (essais,
// impression) tout est libre.
export function headingBoxFree(position, half) {
  const view = state.map;
  const map = view?.getMaplibreMap?.();
  if (!map || typeof map.queryRenderedFeatures !== 'function') return true;
  const layers = HEADING_AVOID_LAYERS.filter((id) => map.getLayer?.(id));
  if (!layers.length) return true;
  const p = view.latLngToContainerPoint(position);
  try {
    return map.queryRenderedFeatures([[p.x - half, p.y - half], [p.x + half, p.y + half]], { layers }).length === 0;
  } catch {
    return true;
  }
}
