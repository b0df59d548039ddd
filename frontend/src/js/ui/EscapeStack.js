// Pile des feuilles et dialogues ouverts : Échap ne ferme que le plus haut. Chaque ouverture
// empile sa fermeture et garde la fonction qui l'en retire ; un seul écouteur du document (phase
// de capture) consomme la touche quand la pile n'est pas vide, pour qu'aucun écouteur plus bas
// (feuille dessous, mode de carte) ne la reçoive aussi. Une boîte modale native (<dialog>) est
// au-dessus de tout : elle garde sa touche, la pile n'y touche pas.

// `yieldTo` : vrai quand une autre couche (boîte modale) doit recevoir la touche.
export function createEscapeStack({ yieldTo = () => false } = {}) {
  const entries = [];
  const release = (entry) => {
    const i = entries.indexOf(entry);
    if (i >= 0) entries.splice(i, 1);
  };
  return {
    // Empile `close` ; la fonction rendue le retire (sans effet une seconde fois).
    push(close) {
      const entry = { close };
      entries.push(entry);
      return () => release(entry);
    },
    get size() {
      return entries.length;
    },
    // Vrai quand la touche a fermé le sommet de la pile (et n'ira pas plus loin).
    handle(event) {
      if (!event || event.key !== 'Escape' || entries.length === 0 || yieldTo()) return false;
      event.preventDefault?.();
      event.stopPropagation?.();
      event.stopImmediatePropagation?.();
      const top = entries[entries.length - 1];
      release(top);
      try {
        top.close();
      } catch (err) {
        console.error('[ui] fermeture par Échap', err);
      }
      return true;
    },
  };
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
}

// Empile la fermeture d'une feuille ou d'un dialogue de la page ; à appeler à l'ouverture.
export function pushEscape(close) {
  install();
  return shared.push(close);
}

// Pour les documents embarqués (cadre de même origine) qui reçoivent la touche à la place de la page.
export function handleEscape(event) {
  return shared.handle(event);
}
