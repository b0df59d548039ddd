// Rôles de terrain proposés par le menu contextuel de la carte (famille « airport », dont la
// fiche terrain ajoutera les autres clés).
export const fr = {
  'airport.role.departure': 'DÉPART',
  'airport.role.arrival': 'ARRIVÉE',
  'airport.role.alternate': 'DÉGAGEMENT',
};

export const en = {
  'airport.role.departure': 'DEPARTURE',
  'airport.role.arrival': 'ARRIVAL',
  'airport.role.alternate': 'ALTERNATE',
};
