// Fenêtre native courante, par les commandes « plugin:window|… » du programme.
// Hors du programme (navigateur), il n'y a pas de fenêtre native : null.
// Le déplacement de la fenêtre sans cadre appartient au pont du programme : il part des seules
// bandes marquées data-skarvel-drag-region (appui sur la bande elle-même, puis mouvement bouton
// tenu), jamais d'un contrôle, d'une liste ou d'un panneau posé dessus.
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
  };
}
