// Famille « data » : clés liées aux éléments fixes du panneau des données.
export const fr = {
  'data.panel.title': 'Ajouter/supprimer des cartes',
  'data.search.label': 'Recherche',
  'data.search.placeholder': 'Pays ou code',
};

export const en = {
  'data.panel.title': 'Add/remove maps',
  'data.search.label': 'Search',
  'data.search.placeholder': 'Country or code',
};
