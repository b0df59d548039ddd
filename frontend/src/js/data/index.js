// Ce que data/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { AIRFIELD_NAMES_EVENT, addInstalledAirfieldNames, forgetInstalledAirfieldNames, installedAirfieldNameEntries, loadManagedGeojson } from './GeojsonDataManager.js';
export { aerodromesFromAeroPib, collectSupAipRefs, fetchAeroNotams, fetchRouteNotams, fetchSupAipDocument, fetchVacInfo, isFrenchIcao, notamsOfSections, sectionsFromRoutePib, sofiaWaypoint, supAipPdfProxyUrl, vacPdfProxyUrl } from './SiaFranceManager.js';
export { circleFeature, featuresBounds, parseSupAipZones } from './SupAipGeometry.js';
export { addSupAipText, persistZoneActivityInputs, restoreZoneActivityInputs, routeKeyOf, setZoneActivityInputs, zoneActivityAt, zoneActivityInputs } from './ZoneActivityInputs.js';
export { airacCycleId, airacCycleStart } from './airac.js';
export { applyInstalledAirfieldNames } from './airfieldNames.js';
