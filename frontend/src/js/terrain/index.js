// Ce que terrain/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { fetchTerrariumElevation, fetchTerrariumElevations } from './TerrariumElevation.js';
