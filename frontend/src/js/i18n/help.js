// Famille « help » : visionneuse du manuel utilisateur.
export const fr = {
  'help.title': 'MANUEL UTILISATEUR',
  'help.close': 'Fermer le manuel',
};

export const en = {
  'help.title': 'USER MANUAL',
  'help.close': 'Close the manual',
};
