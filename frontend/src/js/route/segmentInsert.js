// Ctrl+appui sur une branche : le point est inséré à l'appui ; le relâché du même clic, que la
// carte reçoit aussi, ne doit pas ajouter de point en fin de route. L'application montre ce
// drapeau comme `_segmentInsert` de la page.
let pending = false;

export function segmentInsertPending() {
  return pending;
}

export function setSegmentInsertPending(value) {
  pending = Boolean(value);
}
