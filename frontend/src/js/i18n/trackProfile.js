// Famille « tracks.profile » : profil vertical sous une trace rejouée.
export const fr = {
  'tracks.profile.loading': 'Relief sous la trace en cours de chargement',
  'tracks.profile.empty': 'Trace trop courte',
  'tracks.profile.status': 'Trace · {name}',
  'tracks.profile.maxAlt': 'Alt. max {alt}',
};

export const en = {
  'tracks.profile.loading': 'Loading terrain under the track',
  'tracks.profile.empty': 'Track too short',
  'tracks.profile.status': 'Track · {name}',
  'tracks.profile.maxAlt': 'Max alt. {alt}',
};
