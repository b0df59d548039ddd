// Famille « appUpdate » : mises à jour de l'application (le nom de la section des paramètres ;
// le gestionnaire des mises à jour ajoute ici ses propres clés).
export const fr = {
  'appUpdate.settings.label': 'Application',
};

export const en = {
  'appUpdate.settings.label': 'Application',
};
