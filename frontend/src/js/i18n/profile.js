// Famille « profile » : panneau du profil vertical.
export const fr = {
  'profile.title': 'Profil vertical',
  'profile.resize.title': 'Redimensionner le profil vertical',
  'profile.constraint.delete': "Supprimer cette contrainte d'altitude",
  'profile.belowTerrain': 'Trajectoire prévue sous le terrain',
  'profile.constraint.prompt.title': 'Altitude prévue',
  'profile.constraint.prompt.label': 'Altitude prévue à ce point du profil',
  'profile.weather.hidden': 'Météo du profil vertical masquée',
  'profile.ceilingRow': 'PLAFOND ft',
};

export const en = {
  'profile.title': 'Vertical profile',
  'profile.resize.title': 'Resize the vertical profile',
  'profile.constraint.delete': 'Delete this altitude constraint',
  'profile.belowTerrain': 'Planned path below the terrain',
  'profile.constraint.prompt.title': 'Planned altitude',
  'profile.constraint.prompt.label': 'Planned altitude at this point of the profile',
  'profile.weather.hidden': 'Vertical profile weather hidden',
  'profile.ceilingRow': 'CEILING ft',
};
