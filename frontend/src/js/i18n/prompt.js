// Famille « prompt » : boîte de saisie de l'application.
export const fr = {
  'prompt.ok': 'OK',
  'prompt.cancel': 'Annuler',
  'prompt.close': 'Fermer',
};

export const en = {
  'prompt.ok': 'OK',
  'prompt.cancel': 'Cancel',
  'prompt.close': 'Close',
};
