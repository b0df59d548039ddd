// Déplacement à la souris d'un panneau flottant par sa poignée.

const DEFAULT_IGNORE_SELECTOR = 'button, a, input, select, textarea';
// Un panneau ne descend jamais au point de cacher sa poignée : 40 px restent visibles en bas.
const BOTTOM_KEEP_PX = 40;
const BOUND_MARK = 'panelDragBound';

// Position (fenêtre) du coin haut-gauche pour un pointeur, l'écart pris au départ, la taille du
// panneau et celle de la fenêtre : jamais au-delà du bord droit moins la largeur, ni plus bas que
// la hauteur moins 40 px, ni au-delà de 0 à gauche et en haut.
export function dragPanelPosition(pointer, grabOffset, panelSize, viewport) {
  const maxLeft = Math.max(0, viewport.width - panelSize.width);
  const maxTop = Math.max(0, viewport.height - BOTTOM_KEEP_PX);
  const left = Math.min(Math.max(0, pointer.x - grabOffset.x), maxLeft);
  const top = Math.min(Math.max(0, pointer.y - grabOffset.y), maxTop);
  return { left, top };
}

export function makePanelDraggable(panel, handleSelector, options = {}) {
  if (!panel || panel.dataset[BOUND_MARK] === '1') return;
  panel.dataset[BOUND_MARK] = '1';
  const ignoreSelector = options.ignoreSelector ?? DEFAULT_IGNORE_SELECTOR;
  const desktopOnly = Boolean(options.desktopOnly);
  const freezeSize = options.freezeSize !== false;
  let sizeFrozen = false;

  // Écouteur sur le panneau lui-même : il survit aux rendus partiels qui remplacent la poignée.
  panel.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0) return;
    if (desktopOnly && document.documentElement.classList.contains('is-mobile')) return;
    const target = ev.target instanceof Element ? ev.target : null;
    const handle = target ? target.closest(handleSelector) : null;
    if (!handle || !panel.contains(handle)) return;
    if (ignoreSelector && target.closest(ignoreSelector)) return;
    ev.preventDefault();

    const rect = panel.getBoundingClientRect();
    if (freezeSize && !sizeFrozen) {
      sizeFrozen = true;
      panel.style.width = `${rect.width}px`;
      panel.style.height = `${rect.height}px`;
    }
    const grab = { x: ev.clientX - rect.left, y: ev.clientY - rect.top };
    const size = { width: rect.width, height: rect.height };

    const onMove = (moveEv) => {
      const pos = dragPanelPosition(
        { x: moveEv.clientX, y: moveEv.clientY },
        grab,
        size,
        { width: window.innerWidth, height: window.innerHeight },
      );
      // Les coordonnées CSS sont relatives au parent positionné du panneau.
      const parent = panel.offsetParent ? panel.offsetParent.getBoundingClientRect() : { left: 0, top: 0 };
      panel.style.left = `${pos.left - parent.left}px`;
      panel.style.top = `${pos.top - parent.top}px`;
      panel.style.right = 'auto';
      panel.style.bottom = 'auto';
      panel.style.margin = '0';
    };
    const onUp = () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
      panel.classList.remove('is-dragging');
    };
    panel.classList.add('is-dragging');
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
  });
}
