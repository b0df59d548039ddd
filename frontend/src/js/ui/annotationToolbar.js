// Barre d'outils des annotations (`ann-tb`, fermée au départ) : texte, rectangle, droite, note
// NAV (sauf si le réglage local l'écarte), séparateur, suppression. Le bouton des outils de
// dessin de la barre de menu l'ouvre et la ferme ; la fermer éteint l'outil en cours.
import { t } from '../i18n.js';
import { el } from '../utils/dom.js';

export const NAV_ANNOTATIONS_STORAGE_KEY = 'skarvel_nav_annotations';

const TOOLS = [
  ['text', 'ann-text', 'T', 'annotation.text'],
  ['rect', 'ann-rect', '▭', 'annotation.rectangle'],
  ['arrow', 'ann-arrow', '╱', 'annotation.line'],
  ['nav', 'ann-nav', 'NAV', 'annotation.navNote'],
  ['del', 'ann-del', '🗑', 'annotation.delete'],
];

const byId = (id) => (typeof document !== 'undefined' ? document.getElementById(id) : null);

let toolbar = null;

// Le réglage local « 0 » retire l'outil NAV ; toute autre valeur, ou pas de stockage, le garde.
export function navToolAllowed(storage = globalThis.localStorage) {
  try {
    return storage?.getItem(NAV_ANNOTATIONS_STORAGE_KEY) !== '0';
  } catch {
    return true;
  }
}

export function refreshToolbarTitles() {
  if (!toolbar) return;
  for (const [tool, , , key] of TOOLS) {
    const btn = toolbar.querySelector(`[data-tool="${tool}"]`);
    if (btn) {
      btn.title = t(key);
      btn.setAttribute('aria-label', t(key));
    }
  }
}

export function refreshToolButtons(currentTool) {
  if (!toolbar) return;
  for (const btn of toolbar.querySelectorAll('.ann-btn')) btn.classList.toggle('active', btn.dataset.tool === currentTool);
}

// `onClosed` : appelé quand la barre se ferme (l'outil en cours s'éteint).
export function openToolbar(open, onClosed = () => {}) {
  if (!toolbar) return;
  toolbar.classList.toggle('ann-tb-hidden', !open);
  const btn = byId('annotationToolsBtn');
  if (btn) {
    btn.classList.toggle('active', open);
    btn.setAttribute('aria-pressed', open ? 'true' : 'false');
  }
  if (!open) onClosed();
}

// `onTool(tool)` : un bouton d'outil ; `onClosed` : fermeture par le bouton de la barre de menu.
export function buildToolbar({ onTool, onClosed }) {
  toolbar = el('div', 'ann-tb ann-tb-hidden');
  toolbar.id = 'ann-tb';
  for (const [tool, id, glyph] of TOOLS) {
    if (tool === 'nav' && !navToolAllowed()) continue;
    if (tool === 'del') toolbar.append(el('span', 'ann-sep'));
    const btn = el('button', 'ann-btn', glyph);
    btn.type = 'button';
    btn.id = id;
    btn.dataset.tool = tool;
    btn.addEventListener('click', () => onTool(tool));
    toolbar.append(btn);
  }
  document.body.append(toolbar);
  refreshToolbarTitles();
  byId('annotationToolsBtn')?.addEventListener('click', () => openToolbar(toolbar.classList.contains('ann-tb-hidden'), onClosed));
}
