// Famille « map » : avertissements des fonds de carte.
export const fr = {
  'map.warning.unavailable': 'Carte indisponible',
  'map.warning.loadProblem': 'problème de chargement',
  'map.warning.oaciDataMissing': 'Données absentes — ouvrir PARAMÈTRES → DATA',
  'map.warning.weatherBackgroundMissing': 'Fond mondial absent — ouvrir PARAMÈTRES → DATA',
};

export const en = {
  'map.warning.unavailable': 'Map unavailable',
  'map.warning.loadProblem': 'loading problem',
  'map.warning.oaciDataMissing': 'Data missing — open SETTINGS → DATA',
  'map.warning.weatherBackgroundMissing': 'World basemap missing — open SETTINGS → DATA',
};
