// Deux interrupteurs du panneau des calques : les dessins (annotations et règle) et la route.
import { state } from '../state.js';
import { savePrefs } from '../storage/PrefsManager.js';
import { setAnnotationsVisible } from './AnnotationManager.js';
import { loadNeighbour } from '../map/neighbours.js';

const boxes = (attribute) => (typeof document !== 'undefined' ? document.querySelectorAll(`#overlayPanel input[${attribute}]`) : []);

function attach(groupObject, visible) {
  const view = state.map;
  if (!view || !groupObject) return;
  if (visible && !view.hasLayer(groupObject)) groupObject.addTo(view);
  if (!visible && view.hasLayer(groupObject)) view.removeLayer(groupObject);
}

// La route applique sa visibilité à ses couches (« skarvel:route-visibility ») ; un dessin posé
// plus tard la lit dans state.routeVisible.
const announceRouteVisibility = () => {
  if (typeof document !== 'undefined') {
    document.dispatchEvent(new CustomEvent('skarvel:route-visibility', { detail: { visible: state.routeVisible } }));
  }
};

const persistFailure = (err) => console.warn('[calques] préférence de visibilité:', err);

export function setDrawingsVisible(visible, { persist = true } = {}) {
  state.drawingsVisible = visible !== false;
  attach(state.drawingsLayer, state.drawingsVisible);
  setAnnotationsVisible(state.drawingsVisible);
  for (const box of boxes('data-drawings-layer')) box.checked = state.drawingsVisible;
  if (persist) savePrefs({ drawingsVisible: state.drawingsVisible }).catch(persistFailure);
}

export function setRouteVisible(visible, { persist = true } = {}) {
  state.routeVisible = visible !== false;
  attach(state.routeContainerLayer, state.routeVisible);
  announceRouteVisibility();
  // Le rendu GL, quand il est présent, reçoit aussi l'état une fois prêt.
  loadNeighbour('map/VectorGLRenderer.js').then((renderer) => {
    const ready = renderer?.whenReady;
    return Promise.resolve(typeof ready === 'function' ? ready() : ready).then(() => {
      if (state.routeVisible === (visible !== false)) announceRouteVisibility();
    });
  }).catch(() => {});
  for (const box of boxes('data-route-layer')) box.checked = state.routeVisible;
  if (persist) savePrefs({ routeVisible: state.routeVisible }).catch(persistFailure);
}

let wired = false;

export function initDrawingLayerToggle(drawingsVisible = true, routeVisible = true) {
  if (!wired) {
    wired = true;
    for (const box of boxes('data-drawings-layer')) box.addEventListener('change', () => setDrawingsVisible(box.checked));
    for (const box of boxes('data-route-layer')) box.addEventListener('change', () => setRouteVisible(box.checked));
  }
  setDrawingsVisible(drawingsVisible, { persist: false });
  setRouteVisible(routeVisible, { persist: false });
}
