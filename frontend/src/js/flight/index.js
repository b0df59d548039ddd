// Ce que flight/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { FlightRecorder } from './FlightRecorder.js';
export { logbookEntryForTrack, recordLogbookForTrack, reloadLogbook, renderLogbookView, restorePendingLogbookLines, setLogbookDependencies } from './LogbookManager.js';
