// Famille « update » : avis de mise à jour des données.
export const fr = {
  'update.toast.title': 'Mise à jour disponible',
  'update.toast.later': 'Plus tard',
  'update.toast.apply': 'Mettre à jour',
};

export const en = {
  'update.toast.title': 'Update available',
  'update.toast.later': 'Later',
  'update.toast.apply': 'Update',
};
