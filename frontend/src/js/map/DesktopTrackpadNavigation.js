// Molette et pavé tactile du bureau pour la vue de carte : classement des gestes, zoom doux
// autour du pointeur, déplacement au pavé.
import { WheelGestureClassifier } from './WheelGestureClassifier.js';
import { Point } from './geometry.js';

export const ZOOM_EASE_MS = 260;
export const ZOOM_TARGET_RESET_MS = ZOOM_EASE_MS + 40;

// Valeur d'un cran de molette en pixels : ligne × 16, page × max(1, côté de page).
export function wheelDeltaPixels(event, pageSize) {
  const mode = Number(event.deltaMode) || 0;
  const factor = mode === 1 ? 16 : mode === 2 ? Math.max(1, Number(pageSize) || 0) : 1;
  return new Point((Number(event.deltaX) || 0) * factor, (Number(event.deltaY) || 0) * factor);
}

export function wheelZoomDelta(deltaY, sensitivity = 1) {
  const d = (-deltaY * sensitivity) / 100;
  return Math.max(-0.5, Math.min(0.5, d));
}

const easeOutCubic = (t) => 1 - (1 - t) ** 3;

// Molette et pavé tactile du bureau : zoom doux autour du pointeur, déplacement au pavé.
export class DesktopTrackpadNavigation {
  constructor(view, { sensitivity = 1 } = {}) {
    this.view = view;
    this.sensitivity = sensitivity;
    this._target = null;
    this._targetTimer = null;
    this._enabled = false;
    this._classifier = new WheelGestureClassifier({
      onWheel: (input) => this._zoom(input.deltaY, input.clientX, input.clientY),
      onTrackpad: (input) => this._pan(input.deltaX, input.deltaY),
    });
    this._onWheel = (e) => this._handleWheel(e);
  }

  enable() {
    if (this._enabled) return;
    this._enabled = true;
    this.view.getContainer().addEventListener('wheel', this._onWheel, { capture: true, passive: false });
  }

  disable() {
    if (!this._enabled) return;
    this._enabled = false;
    this.view.getContainer().removeEventListener('wheel', this._onWheel, { capture: true });
    this._classifier.reset();
    clearTimeout(this._targetTimer);
    this._targetTimer = null;
    this._target = null;
  }

  _handleWheel(e) {
    const container = this.view.getContainer();
    const pageSize = Math.max(container.clientWidth || 0, container.clientHeight || 0);
    const delta = wheelDeltaPixels(e, pageSize);
    if (e.ctrlKey) {
      // pincement du pavé tactile : toujours un zoom
      this._classifier.reset();
      this._zoom(delta.y, e.clientX, e.clientY);
    } else {
      this._classifier.handle(e, delta);
    }
    e.preventDefault();
    e.stopPropagation();
    e.stopImmediatePropagation();
  }

  _pan(dx, dy) {
    const map = this.view.getMaplibreMap();
    map.stop();
    map.panBy([dx, dy], { duration: 0 });
  }

  _zoom(deltaY, clientX, clientY) {
    if (!deltaY) return;
    const view = this.view;
    const base = this._target ?? view.getZoom();
    const target = Math.max(view.getMinZoom(), Math.min(view.getMaxZoom(), base + wheelZoomDelta(deltaY, this.sensitivity)));
    this._target = target;
    const rect = view.getContainer().getBoundingClientRect();
    const around = view.getMaplibreMap().unproject([clientX - rect.left, clientY - rect.top]);
    view.getMaplibreMap().easeTo({ zoom: target, around, duration: ZOOM_EASE_MS, easing: easeOutCubic });
    clearTimeout(this._targetTimer);
    this._targetTimer = setTimeout(() => {
      this._targetTimer = null;
      this._target = null;
    }, ZOOM_TARGET_RESET_MS);
  }
}
