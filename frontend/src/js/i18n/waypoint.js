// Famille « waypoint » : points personnels.
export const fr = {
  'waypoint.layer': 'Mes points',
  'waypoint.defaultName': 'Point',
  'waypoint.nameAria': 'Nom du point',
  'waypoint.delete': 'Supprimer',
  'waypoint.close': 'Fermer',
  'waypoint.layer.title': 'Afficher mes points personnels sur la carte',
};

export const en = {
  'waypoint.layer': 'My waypoints',
  'waypoint.defaultName': 'Waypoint',
  'waypoint.nameAria': 'Waypoint name',
  'waypoint.delete': 'Delete',
  'waypoint.close': 'Close',
  'waypoint.layer.title': 'Show my personal waypoints on the map',
};
