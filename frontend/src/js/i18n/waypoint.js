// Famille « waypoint » : points personnels.
export const fr = {
  'waypoint.layer': 'Mes points',
};

export const en = {
  'waypoint.layer': 'My waypoints',
};
