// Ce que utils/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { bboxOverlaps, getFeatureBbox, precomputeBboxes } from './bboxFilter.js';
export { declinationAt, declinationLabel, writeDeclinationFields } from './declination.js';
export { el } from './dom.js';
export { APP_ALERT_EVENT, FLIGHT_TRACK_PROFILE_EVENT, NAV_DIRTY_EVENT, OVERLAY_PANEL_EVENT, PROFILE_WEATHER_EVENT, ROUTE_CHANGED_EVENT, ROUTE_REDRAW_EVENT, onEvent, signalAppAlert, signalFlightTrackProfile, signalNavDirty, signalOverlayPanelToggle, signalProfileWeather, signalRouteChanged, signalRouteRedraw } from './events.js';
export { two } from './format.js';
export { frequencyDecimalComma, frequencyMinOneDecimal, frequencyTrimmed, frequencyWithUnit } from './frequencyText.js';
export { LOCAL_M_PER_DEG, M_PER_NM, destPoint, distNM, distanceM, fmtDMS, getMagneticDeclination, greatCirclePoints, interpolate, latLonToPixel, magneticDeclinationExact, magneticModelInfo, pixelToLatLon, tileResolution, trueBearing } from './geo.js';
export { escapeHtml } from './html.js';
export { newDocumentId, randomBase36 } from './ids.js';
export { loadClassicScript } from './loadScript.js';
export { clamp } from './math.js';
export { isPlainObject } from './object.js';
export { loadOptionalModule, optionalFunction, optionalModuleNow, registerOptionalModule, setupOnFirstLoad } from './optionalModule.js';
export { classifyFailure, failureHint, failureReason, failureReasonOrOwn, failureSentence, reportFailure, responseFailure } from './outsideFailure.js';
export { bindRangeFill, paintRangeFill } from './rangeFill.js';
export { CIVIL_TWILIGHT_DEG, SUN_ALTITUDE_DEG, isNightAt, solarEvent } from './solar.js';
