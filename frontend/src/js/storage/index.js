// Ce que storage/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { addAircraftProfile, aircraftDisplayName, aircraftProfileById, aircraftSummaryById, deleteAircraftProfile, getSelectedAircraftProfile, listAircraftProfiles, onAircraftProfilesChanged, registerAircraftEditingGuard, selectAircraftProfile, selectAircraftProfileById, selectedAircraftId, selectedAircraftPerformance, updateAircraftProfile, updateSelectedAircraftPerformanceFromInputs, updateSelectedAircraftProfile } from './AircraftManager.js';
export { dbDeleteCacheNamespace, dbDeleteNavigation, dbGetCache, dbGetLogbook, dbGetNavigations, dbGetSettings, dbPutCache, dbPutLogbookEntry, dbPutNavigation, dbPutNavigations, dbPutSetting, hasNativeDb, isMissingCommandError, provideSyncLoader } from './DbClient.js';
export { initPrefs, loadPrefs, savePrefs, savePrefsInBackground } from './PrefsManager.js';
export { beginTrackRecording, endTrackRecording, recordFlightAlert, recordFlightFix } from './TrackRecorderManager.js';
export { addUserWaypoint, findUserWaypointAt, findUserWaypointNear, openUserWaypointCard } from './UserWaypointsManager.js';
