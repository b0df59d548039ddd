// Boutons réduire, agrandir et fermer de la fenêtre sans cadre.
import { getNativeWindow } from './NativeWindow.js';

// Fenêtre à la manière de macOS (feux tricolores du système à la place de nos boutons).
function usesMacWindowControls(platform, userAgent) {
  return /mac/i.test(String(platform ?? '')) || /macintosh/i.test(String(userAgent ?? ''));
}

function bind(id, action) {
  const btn = document.getElementById(id);
  if (!btn) return;
  btn.addEventListener('click', () => {
    action().catch((err) => console.warn('[startup] commande de fenêtre refusée', err));
  });
}

export function initWindowControls() {
  const controls = document.getElementById('winControls');
  if (!controls) return;
  const win = getNativeWindow();
  if (!win) {
    controls.hidden = true;
    return;
  }
  if (usesMacWindowControls(navigator.platform, navigator.userAgent)) {
    controls.hidden = true;
    document.body.classList.add('macos-traffic-lights');
    return;
  }
  document.body.classList.add('has-window-controls');
  bind('winMinBtn', win.minimize);
  bind('winMaxBtn', win.toggleMaximize);
  bind('winCloseBtn', win.close);
}
