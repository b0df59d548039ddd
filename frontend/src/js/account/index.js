// Ce que account/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { accountErrorText, getAccountStatus, requireAccount, signOut } from './AccountManager.js';
