// Ce que app/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { APP_MODULES, ON_DEMAND_MODULES, STARTUP_MODULE_KEYS, callModule, loadAllAppModules, loadAppModule, moduleFunction, setupAppModuleOnFirstLoad } from './appModules.js';
export { initDevMenu } from './devMenu.js';
export { installOnDemandModules } from './onDemand.js';
export { followMapCentre, writeReferenceDeclination } from './referenceDeclination.js';
export { restorePreferences } from './restorePreferences.js';
export { preferredMapSource, startsWithoutBasemap } from './restoreRules.js';
export { installUpwardServices, providePdfSaverTo } from './upwardServices.js';
export { installFlightPlanForm, installNavDirty, installOverlayFunctions, installRouteChangedHook, installWindowFunctions, onDemandModuleReady, windowFunctions } from './windowApi.js';
