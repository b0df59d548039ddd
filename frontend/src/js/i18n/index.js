// Ce que i18n/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { ELEMENT_BINDINGS, TAIL_KEYS } from './bindings.js';
export { en, fr as dictionariesFr } from './dictionaries.js';
export { fr as flightFr } from './flight.js';
