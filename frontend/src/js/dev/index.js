// Ce que dev/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { getDisplayedWeatherLayers, getWeatherAltitudeIndex, setDisplayedWeatherLayers, setWeatherAltitudeIndex, toggleMetarTaf } from './EcmwfWeatherManager.js';
