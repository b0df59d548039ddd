// Famille « toolbar » : boutons des îlots de l'en-tête.
export const fr = {
  'toolbar.save.title': 'Plans de vol',
  'toolbar.kneeboard.title': 'Kneeboard PDF',
  'toolbar.mapSource.label': 'Fond de carte',
  'toolbar.mapSource.sat.title': 'Satellite ESRI',
  'toolbar.mapSource.aip.title': 'Carte topographique OpenTopo',
  'toolbar.mapSource.oaci.title': 'Carte OACI hors-ligne Protomaps',
  'toolbar.profile.title': 'Profil vertical',
  'toolbar.profile.aria': 'Afficher le profil vertical',
  'toolbar.data.title': 'Cartes et données',
  'toolbar.inspector.title': 'Inspecteur d’espaces aériens',
  'toolbar.inspector.aria': 'Inspecteur d’espaces aériens',
};

export const en = {
  'toolbar.save.title': 'Flight plans',
  'toolbar.kneeboard.title': 'PDF kneeboard',
  'toolbar.mapSource.label': 'Basemap',
  'toolbar.mapSource.sat.title': 'ESRI satellite',
  'toolbar.mapSource.aip.title': 'OpenTopo topographic map',
  'toolbar.mapSource.oaci.title': 'Protomaps offline ICAO chart',
  'toolbar.profile.title': 'Vertical profile',
  'toolbar.profile.aria': 'Show the vertical profile',
  'toolbar.data.title': 'Maps and data',
  'toolbar.inspector.title': 'Airspace inspector',
  'toolbar.inspector.aria': 'Airspace inspector',
};
