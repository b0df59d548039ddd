// Ce que print/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { loadJsPdf } from './JsPdfLoader.js';
export { savePdfNative } from './PdfSave.js';
