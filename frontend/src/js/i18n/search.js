// Famille « search » : recherche globale.
export const fr = {
  'search.placeholder': 'Rechercher…',
  'search.aria': 'Recherche globale',
  'search.empty': 'Aucun résultat.',
  'search.indexing': 'Indexation en cours…',
  'search.addresses': 'Adresses / lieux-dits',
  'search.type.apt': 'Aérodrome',
  'search.type.rpp': 'Point de report',
  'search.type.nav': 'Navaid',
  'search.type.asp': 'Espace aérien',
  'search.type.commune': 'Commune',
  'search.type.address': 'Adresse',
};

export const en = {
  'search.placeholder': 'Search…',
  'search.aria': 'Global search',
  'search.empty': 'No results.',
  'search.indexing': 'Indexing…',
  'search.addresses': 'Addresses / places',
  'search.type.apt': 'Airfield',
  'search.type.rpp': 'Reporting point',
  'search.type.nav': 'Navaid',
  'search.type.asp': 'Airspace',
  'search.type.commune': 'Town',
  'search.type.address': 'Address',
};
