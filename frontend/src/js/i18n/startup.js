// Famille « startup » : écran de démarrage et phases de la barre de progression.
export const fr = {
  'startup.tagline': 'Préparation de vol VFR',
  'startup.phase.init': 'Initialisation',
  'startup.phase.code': 'Chargement de l’application',
  'startup.phase.storage': 'Ouverture des données',
  'startup.phase.app': 'Initialisation de l’application',
  'startup.phase.map': 'Préparation de la carte',
  'startup.phase.ready': 'Prêt',
};

export const en = {
  'startup.tagline': 'VFR flight planning',
  'startup.phase.init': 'Starting up',
  'startup.phase.code': 'Loading the application',
  'startup.phase.storage': 'Opening data',
  'startup.phase.app': 'Initialising the application',
  'startup.phase.map': 'Preparing the chart',
  'startup.phase.ready': 'Ready',
};
