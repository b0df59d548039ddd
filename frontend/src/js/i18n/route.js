// Famille « route » : commandes fixes de la route et formulaire de nouveau plan.
export const fr = {
  'route.snap.title': 'Aimanter les points de route aux points connus',
  'route.snap.aria': 'Aimant des points de route',
  'route.drawTools.title': 'Outils de dessin',
  'route.drawTools.aria': 'Outils de dessin',
  'route.new.button': 'NOUVEAU',
  'route.new.title': 'Créer un nouveau plan de vol',
  'route.new.confirmText': 'Nom du nouveau plan de vol',
  'route.new.departure': 'Départ',
  'route.new.arrival': 'Arrivée',
  'route.new.alternate': 'Dégagement',
  'route.new.airfield.placeholder': 'Code OACI ou nom',
  'route.new.confirm': 'Créer',
  'route.new.cancel': 'Annuler',
  'route.stats.empty': '-- points · -- NM · -- min',
};

export const en = {
  'route.snap.title': 'Snap route points to known points',
  'route.snap.aria': 'Route point magnet',
  'route.drawTools.title': 'Drawing tools',
  'route.drawTools.aria': 'Drawing tools',
  'route.new.button': 'NEW',
  'route.new.title': 'Create a new flight plan',
  'route.new.confirmText': 'Name of the new flight plan',
  'route.new.departure': 'Departure',
  'route.new.arrival': 'Arrival',
  'route.new.alternate': 'Alternate',
  'route.new.airfield.placeholder': 'ICAO code or name',
  'route.new.confirm': 'Create',
  'route.new.cancel': 'Cancel',
  'route.stats.empty': '-- points · -- NM · -- min',
};
