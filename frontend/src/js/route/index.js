// Ce que route/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { isMobileUi, routeEditInteractionsEnabled } from './RouteEditMode.js';
export { addRoutePoint, getAirportRoles } from './RouteManager.js';
export { refreshRouteZoomGeometry } from './RouteRenderer.js';
export { judgedAtText, routeZoneActivityElement, timeOverText, verdictDetail, verdictLabel } from './RouteZoneActivity.js';
export { createNavCreateForm } from './library/NavCreateForm.js';
export { createNavFileTransfer } from './library/NavFileTransfer.js';
export { createNavLibraryPanel } from './library/NavLibraryPanel.js';
export { createNavEditing } from './library/NavRenameDelete.js';
export { AUTOSAVE_DELAY_MS, NAVS_STORAGE_KEY, createNavStore } from './library/NavStore.js';
export { validRoutePoints } from './library/navDocument.js';
export { uprightAngle } from './routeStyle.js';
export { routeTickLabelBoxes } from './routeTickBoxes.js';
