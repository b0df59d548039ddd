// Ce que map/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { loadAirfieldDiagramSvg } from './AirfieldDiagram.js';
export { stopMapEvent } from './MapEvents.js';
export { createCircleMarker, createLayerGroup, createMarker, createPolyline, createRectangle } from './MapOverlays.js';
export { isControlledAirport, limitText } from './OaciTheme.js';
export { MAX_WIND_BARB_STROKE_WIDTH, MIN_WIND_BARB_STROKE_WIDTH, OVERLAY_ZOOM_TUNING_META, WIND_BARB_APPEARANCE_DEFAULTS, createDefaultOverlayZoomTuning, evaluateZoomCurve, isOverlayZoomVisible, overlayTuningMeta, sanitizeOverlayZoomTuning, sanitizeWindBarbAppearance } from './OverlayZoomTuning.js';
export { refreshOaciDataStatus, reloadProtomapsOaci } from './ProtomapsOaciManager.js';
export { AGGLO_LAYERS, OACI_LABELS, OACI_OVER, OACI_UNDER, PEAK_LAYERS, RAILWAY_LAYERS } from './ProtomapsOaciStyle.js';
export { isSearchIndexReady, nearestAirfield, searchAirfields } from './SearchManager.js';
export { ROUTE_HIT_LINE_LAYER, ROUTE_HIT_WP_LAYER, ROUTE_INACTIVE_COLOR, TUNING_DEFAULTS, VISIBILITY_GROUPS, computeCrowns, createTriangleIcon, destroy, enrichAptStyles, enrichAspStyles, getAptIconDiagnostics, getOverlayZoomTuning, getSourceData, initGL, isRendererReady, pruneLabelImages, rebuildGL, removeAirspacePressCardImage, resizeVectorGlMap, setAirspacePressCardScale, setOverlayVisibility, setOverlayZoomTuning, setRouteHitLineWidth, setRouteSymbolScales, setRouteVisibility, setSourceData, setVacData, setVacVisible, setWeatherIsobarTiles, setWeatherOverlayOpacity, setWeatherPmtilesForecast, setWeatherPmtilesVisibility, setWeatherRasterImage, setWeatherRasterVisibility, setWeatherRenderTuning, setWeatherTemperatureTiles, setWeatherWindTiles, setWindBarbAppearance, updateAirspacePressCardImage, updateAspLabelImages, updateLabelImages, updateRouteImages, whenReady } from './VectorGLRenderer.js';
export { getAirspaceFeaturesForProfileSamples, getDataset, getLoadedDataset, refreshOverlayLabels } from './VectorOverlayManager.js';
export { WEATHER_RENDER_TUNING_STORAGE_KEY, createDefaultWeatherRenderTuning, sanitizeWeatherRenderTuning } from './WeatherRenderTuning.js';
export { provideAirportPanelServices } from './airportPanelServices.js';
export { LatLng, centralAngle, latLng, lngOf } from './geometry.js';
export { default as maplibreGlobal } from './maplibre-global.js';
export { NEIGHBOURS, loadNeighbour, neighbourFn } from './neighbours.js';
export { OACI_STYLE_OVERRIDES_DEFAULTS, OVERLAY_ZOOM_TUNING_DEFAULTS, WIND_BARB_APPEARANCE_TUNING_DEFAULTS } from './tuningDefaults.js';
