// Famille « search » : recherche globale.
export const fr = {
  'search.placeholder': 'Rechercher un terrain, un point, une ville…',
  'search.aria': 'Recherche globale',
};

export const en = {
  'search.placeholder': 'Search an airfield, a point, a town…',
  'search.aria': 'Global search',
};
