// Ce que model/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { MAX_IMPORT_BYTES, NOT_TEXT, TOO_LARGE_TEXT, TRACK_EXPORT_FORMATS, carriesFiles, convertForeignRoute, decodeImportBytes, droppedFile, isForeignRouteFile } from './RouteFormats.js';
export { FT_PER_M, parseAirspaceLimit } from './airspaceLimits.js';
export { formatUtcPeriod } from './supAipActivity.js';
export { TRACK_FORMAT_VERSION, appendTrackPoint, decodeTrackPoints, emptyTrackPoints, thinTrack } from './trackCodec.js';
export { trackStats } from './trackStats.js';
export { USER_WAYPOINT_MATCH_METERS, USER_WAYPOINT_NAME_MAX, USER_WAYPOINT_SNAP_RADIUS_PX, formatCoords, nearestOnGround, nearestOnScreen, normalizeUserWaypoint } from './userWaypointModel.js';
export { DEFAULT_MARGIN_MIN, routeZoneVerdicts, zoneVerdictNow } from './zoneVerdicts.js';
