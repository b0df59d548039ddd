// Famille « dialog » : boîtes d'alerte de l'application.
export const fr = {
  'dialog.ok': 'OK',
};

export const en = {
  'dialog.ok': 'OK',
};
