// Famille « meteogram » : bouton du météogramme.
export const fr = {
  'meteogram.button': 'MÉTÉOGRAMME',
  'meteogram.buttonTitle': 'Choisir un point de la carte pour son météogramme',
};

export const en = {
  'meteogram.button': 'METEOGRAM',
  'meteogram.buttonTitle': 'Pick a point on the map for its meteogram',
};
