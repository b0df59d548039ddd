// Famille « update » : avis de mise à jour des données.
export const fr = {
  'update.toast.title': 'Mise à jour disponible',
  'update.toast.data': 'de nouvelles données aéronautiques sont disponibles',
  'update.toast.map': 'une nouvelle carte est disponible',
  'update.toast.both': 'de nouvelles données et cartes sont disponibles',
  'update.toast.body': 'Cycle AIRAC {cycle} : {what} pour {countries}{size}.',
  'update.toast.later': 'Plus tard',
  'update.toast.apply': 'Mettre à jour',
};

export const en = {
  'update.toast.title': 'Update available',
  'update.toast.data': 'new aeronautical data is available',
  'update.toast.map': 'a new map is available',
  'update.toast.both': 'new data and maps are available',
  'update.toast.body': 'AIRAC cycle {cycle}: {what} for {countries}{size}.',
  'update.toast.later': 'Later',
  'update.toast.apply': 'Update',
};
