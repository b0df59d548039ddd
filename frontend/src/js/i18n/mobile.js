// Famille « mobile » : tiroir des outils de préparation et feuilles des plateformes tactiles.
export const fr = {
  'mobile.menu.aria': 'Outils de préparation de vol',
  'mobile.menu.open': 'Ouvrir les outils de préparation de vol',
  'mobile.menu.layers': 'Calques',
  'mobile.menu.nav': 'Navigations',
  'mobile.menu.profile': 'Profil',
  'mobile.menu.flight': 'Mode vol',
  'mobile.menu.edit': 'Édition FPL',
  'mobile.menu.kneeboard': 'Kneeboard',
  'mobile.menu.search': 'Recherche',
  'mobile.menu.settings': 'Réglages',
  'mobile.sheet.close': 'Fermer',
  'mobile.menu.tracks': 'Vols',
};

export const en = {
  'mobile.menu.aria': 'Flight preparation tools',
  'mobile.menu.open': 'Open the flight preparation tools',
  'mobile.menu.layers': 'Layers',
  'mobile.menu.nav': 'Flight plans',
  'mobile.menu.profile': 'Profile',
  'mobile.menu.flight': 'Flight mode',
  'mobile.menu.edit': 'FPL editing',
  'mobile.menu.kneeboard': 'Kneeboard',
  'mobile.menu.search': 'Search',
  'mobile.menu.settings': 'Settings',
  'mobile.sheet.close': 'Close',
  'mobile.menu.tracks': 'Flights',
};
