// Famille « radial » : menu circulaire de la carte (les entrées sont construites par le menu
// contextuel de la carte, qui ajoute ici ses propres clés).
export const fr = {
  'radial.aria': 'Menu contextuel de la carte',
  'radial.hub.close': 'Fermer',
};

export const en = {
  'radial.aria': 'Map context menu',
  'radial.hub.close': 'Close',
};
