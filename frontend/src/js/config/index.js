// Ce que config/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { NAV_FILE_HEADER, NAV_FILE_IV_BYTES, NAV_FILE_PASSPHRASE, NAV_FILE_PBKDF2_ITERATIONS, NAV_FILE_SALT, NAV_FILE_TAG_BYTES } from './navFileKey.js';
