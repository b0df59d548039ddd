// Pile des feuilles et dialogues ouverts : Échap ne ferme que le plus haut. Chaque ouverture
// empile sa fermeture et garde la fonction qui l'en retire ; un seul écouteur du document (phase
// de capture) consomme la touche quand la pile n'est pas vide, pour qu'aucun écouteur plus bas
// (feuille dessous, mode de carte) ne la reçoive aussi. Une boîte modale native (<dialog>) est
// au-dessus de tout : elle garde sa touche, la pile n'y touche pas.
// Un panneau de fond (profil vertical, ouvert d'une session à l'autre) est sous toutes les
// feuilles : il ne se ferme que par une touche que personne n'a prise (ni feuille, ni mode de
// carte, ni champ de saisie), lue en fin de propagation.

// `yieldTo` : vrai quand une autre couche (boîte modale) doit recevoir la touche.
export function createEscapeStack({ yieldTo = () => false } = {}) {
  const entries = [];
  const background = [];
  const release = (list, entry) => {
    const i = list.indexOf(entry);
    if (i >= 0) list.splice(i, 1);
  };
  const closeTop = (list) => {
    const top = list[list.length - 1];
    release(list, top);
    try {
      top.close();
    } catch (err) {
      console.error('[ui] fermeture par Échap', err);
    }
  };
  return {
    // Empile `close` ; la fonction rendue le retire (sans effet une seconde fois). Avec
    // `background`, l'entrée va sous toutes les feuilles (voir `handleUnclaimed`).
    push(close, { background: isBackground = false } = {}) {
      const list = isBackground ? background : entries;
      const entry = { close };
      list.push(entry);
      return () => release(list, entry);
    },
    get size() {
      return entries.length + background.length;
    },
    // Vrai quand la touche a fermé le sommet de la pile (et n'ira pas plus loin).
    handle(event) {
      if (!event || event.key !== 'Escape' || entries.length === 0 || yieldTo()) return false;
      event.preventDefault?.();
      event.stopPropagation?.();
      event.stopImmediatePropagation?.();
      closeTop(entries);
      return true;
    },
    // Touche arrivée au bout de sa propagation : ferme le panneau de fond du dessus quand aucune
    // feuille n'est ouverte, qu'aucun écouteur ne l'a prise (défaut empêché) et qu'elle ne vient
    // pas d'un champ de saisie.
    handleUnclaimed(event) {
      if (!event || event.key !== 'Escape' || event.defaultPrevented || entries.length > 0) return false;
      if (background.length === 0 || isTextEntry(event.target) || yieldTo()) return false;
      event.preventDefault?.();
      closeTop(background);
      return true;
    },
  };
}

function isTextEntry(target) {
  const tag = String(target?.tagName ?? '').toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target?.isContentEditable === true;
}

function modalDialogOpen() {
  if (typeof document === 'undefined') return false;
  try {
    return document.querySelector('dialog:modal') !== null;
  } catch {
    return document.querySelector('dialog[open]') !== null;
  }
}

const shared = createEscapeStack({ yieldTo: modalDialogOpen });
let installed = false;

function install() {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  document.addEventListener('keydown', (event) => shared.handle(event), true);
  window.addEventListener('keydown', (event) => shared.handleUnclaimed(event));
}

// Empile la fermeture d'une feuille ou d'un dialogue de la page ; à appeler à l'ouverture.
// Option `background` : panneau de fond, fermé seulement par une touche que rien n'a prise.
export function pushEscape(close, options) {
  install();
  return shared.push(close, options);
}

// Pour les documents embarqués (cadre de même origine) qui reçoivent la touche à la place de la page.
export function handleEscape(event) {
  return shared.handle(event);
}
