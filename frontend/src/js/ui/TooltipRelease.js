// Infobulles des boutons : le moteur de la vue web garde l'infobulle du titre affichée après un
// clic tant que le pointeur ne bouge pas (et la reprend au titre changé par le clic). Au clic,
// le titre est mis de côté ; il revient quand le pointeur quitte le bouton, sauf si le bouton en
// a reçu un autre entre-temps (le nouveau reste).

const HELD = 'data-title-held';

// Met de côté le titre du bouton visé (ou de son ancêtre bouton) ; rend le bouton, ou null.
export function holdTitle(target) {
  const btn = target?.closest?.('button[title], [role="button"][title]');
  if (!btn || !btn.getAttribute('title')) return null;
  btn.setAttribute(HELD, btn.getAttribute('title'));
  btn.removeAttribute('title');
  return btn;
}

// Rend son titre au bouton quitté : le titre mis de côté, sauf si un autre a été posé depuis.
export function releaseTitle(btn) {
  if (!btn?.hasAttribute?.(HELD)) return;
  const held = btn.getAttribute(HELD);
  btn.removeAttribute(HELD);
  if (!btn.hasAttribute('title')) btn.setAttribute('title', held);
}

let installed = false;

export function initTooltipRelease(doc = globalThis.document) {
  if (installed || !doc) return;
  installed = true;
  doc.addEventListener('pointerdown', (event) => {
    const btn = holdTitle(event.target);
    if (!btn) return;
    const leave = () => {
      btn.removeEventListener('pointerleave', leave);
      releaseTitle(btn);
    };
    btn.addEventListener('pointerleave', leave);
  }, true);
}
