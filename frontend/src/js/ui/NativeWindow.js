// Fenêtre native courante, par les commandes « plugin:window|… » du programme.
// Hors du programme (navigateur), il n'y a pas de fenêtre native : null.
import { getBridge } from '../bridge.js';

export function getNativeWindow() {
  const api = getBridge();
  if (!api) return null;
  const call = (op) => api.invoke(`plugin:window|${op}`);
  return {
    show: () => call('show'),
    minimize: () => call('minimize'),
    toggleMaximize: () => call('toggle_maximize'),
    close: () => call('close'),
    startDragging: () => call('start_dragging'),
  };
}

// Éléments d'une zone de glissement sur lesquels un appui ne déplace pas la fenêtre.
const NO_DRAG = 'button, a, input, select, textarea, label, summary, [role="button"], [data-action], [contenteditable="true"]';

// Un appui principal dans une zone marquée data-drag-region (hors contrôle) déplace la fenêtre.
export function installDragRegions(win, root = document) {
  root.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0 || ev.detail > 1) return;
    const target = ev.target instanceof Element ? ev.target : null;
    if (!target || !target.closest('[data-drag-region]')) return;
    if (target.closest(NO_DRAG)) return;
    ev.preventDefault();
    win.startDragging().catch((err) => console.debug('[startup] déplacement de la fenêtre impossible', err));
  });
}
