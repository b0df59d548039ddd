// État partagé du dialogue du kneeboard : le dialogue ouvert et les rappels que l'aperçu
// appelle. Le dialogue (KneeboardDialog.js) pose les rappels ; l'aperçu n'importe que ce module.
export let dlg = null; // {root, model, doc} ; liaison vivante

export function setKneeboardDialog(d) {
  dlg = d;
}

export function closeKneeboardDialog() {
  dlg?.root.remove();
  dlg = null;
}

// Redessin du rail des pages, posé par le dialogue à son chargement.
export const kneeboardHooks = { renderRail: () => {} };
