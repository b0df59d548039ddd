// Famille « profile » : panneau du profil vertical.
export const fr = {
  'profile.title': 'Profil vertical',
  'profile.resize.title': 'Redimensionner le profil vertical',
};

export const en = {
  'profile.title': 'Vertical profile',
  'profile.resize.title': 'Resize the vertical profile',
};
