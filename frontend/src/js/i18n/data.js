// Famille « data » : clés liées aux éléments fixes du panneau des données.
export const fr = {
  'data.panel.title': 'Ajouter/supprimer des cartes',
  'data.search.label': 'Recherche',
  'data.search.placeholder': 'Pays ou code',
  'data.distribution.toggle': 'Distribution',
  'data.distribution.map': 'Adresse de la distribution',
  'data.distribution.weather': 'Adresse de la distribution météo',
  'data.distribution.save': 'Enregistrer',
  'data.distribution.checking': 'Vérification du manifeste…',
  'data.distribution.saved': 'Adresse enregistrée : {address}',
  'data.distribution.reset': 'Adresse par défaut rétablie : {address}',
  'data.distribution.https': 'L’adresse doit commencer par https://.',
};

export const en = {
  'data.panel.title': 'Add/remove maps',
  'data.search.label': 'Search',
  'data.search.placeholder': 'Country or code',
  'data.distribution.toggle': 'Distribution',
  'data.distribution.map': 'Distribution address',
  'data.distribution.weather': 'Weather distribution address',
  'data.distribution.save': 'Save',
  'data.distribution.checking': 'Checking the manifest…',
  'data.distribution.saved': 'Address saved: {address}',
  'data.distribution.reset': 'Default address restored: {address}',
  'data.distribution.https': 'The address must start with https://.',
};
