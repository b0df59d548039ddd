// Famille « weather » : bloc météo du panneau des calques.
export const fr = {
  'weather.title': 'Météo',
  'weather.layer.aria': 'Couches météo',
  'weather.wind': 'Vent',
  'weather.panel.temperature': 'Température',
  'weather.panel.cloudRain': 'Nuages et pluie',
  'weather.panel.pressure': 'Pression',
  'weather.view.label': 'VUE MÉTÉO',
  'weather.view.title': 'Afficher la vue météo ; choisir une autre carte restaure les calques précédents',
  'weather.profile.label': 'PROFIL VERTICAL',
  'weather.profile.title': 'Afficher la météo dans le profil vertical',
  'weather.altitude.aria': 'Altitude des couches météo',
  'weather.transparency': 'Transparence',
  'weather.transparency.aria': 'Transparence des couches météo',
  // Balisage : {ecmwf} et {noaa} sont remplacés par des liens.
  'weather.sourceNote': 'Sources : {ecmwf} et {noaa}.',
};

export const en = {
  'weather.title': 'Weather',
  'weather.layer.aria': 'Weather layers',
  'weather.wind': 'Wind',
  'weather.panel.temperature': 'Temperature',
  'weather.panel.cloudRain': 'Clouds and rain',
  'weather.panel.pressure': 'Pressure',
  'weather.view.label': 'WEATHER VIEW',
  'weather.view.title': 'Show the weather view; choosing another map restores the previous layers',
  'weather.profile.label': 'VERTICAL PROFILE',
  'weather.profile.title': 'Show the weather in the vertical profile',
  'weather.altitude.aria': 'Altitude of the weather layers',
  'weather.transparency': 'Transparency',
  'weather.transparency.aria': 'Transparency of the weather layers',
  'weather.sourceNote': 'Sources: {ecmwf} and {noaa}.',
};
