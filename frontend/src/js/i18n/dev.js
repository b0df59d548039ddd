// Famille « dev » : menu développeur.
export const fr = {
  'dev.menu.aria': 'Menu développeur',
  'dev.ign.title': 'IGN OACI France',
  'dev.zoom.title': 'Réglage des couches selon le zoom',
  'dev.zoom.label': 'Réglage zoom',
  'dev.issue.title': 'Créer une issue GitHub',
  'dev.issue.label': 'Signaler un problème',
};

export const en = {
  'dev.menu.aria': 'Developer menu',
  'dev.ign.title': 'IGN OACI France',
  'dev.zoom.title': 'Layer tuning by zoom',
  'dev.zoom.label': 'Zoom tuning',
  'dev.issue.title': 'Create a GitHub issue',
  'dev.issue.label': 'Report issue',
};
