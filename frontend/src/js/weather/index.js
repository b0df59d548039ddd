// Ce que weather/ offre aux autres dossiers (généré par tools/frontend_offers.mjs --write).
// Rien ne l'importe : chaque import nomme le fichier du module.
export { cloudCeilingAltitudeFt, cloudCoverFromLookup, cloudCoverLookupFor } from './CloudCeiling.js';
export { cloudRasterPixel } from './CloudRaster.js';
export { loadMetarTafForAirports, refreshMetarTafButton, toggleMetarTafLayer } from './MetarTafLayer.js';
export { METEOGRAM_TOP_FT, cloudCoverAtAltitudeFt, loadPointMeteogram, meteogramCeiling, meteogramDayGroups } from './PointMeteogram.js';
export { cachedWeatherManifestRunId, isOfflineWeatherManifest, loadSkarvelWeatherForecasts, loadWeatherManifest, weatherAdjacentArchiveKeys, weatherFieldTilesForTimestamp, weatherIsobarArtifactForTimestamp, weatherManifestMetadata, weatherManifestSavedAt, weatherTemperatureTilesForTimestamp, weatherWindTilesForTimestamp } from './SkarvelWeatherClient.js';
export { fnv1a36, nearestIndex, toSeconds } from './WeatherKeys.js';
export { formatForecastValidity, formatWeatherRunLabel, isWeatherRunObsolete, weatherRunObsoleteAt, weatherRunTimestamp } from './WeatherRunStatus.js';
export { WEATHER_LAYERS, WEATHER_LAYER_KEYS, WEATHER_LEVELS, applySettingsPatch, canRestoreWeatherLayers, fallbackForecastOptions, forecastOptionsFromManifest, joinLayerLabels, manifestOptionIndex, nearestOptionIndex, opacityForTransparency, upgradeStoredSettings } from './WeatherSettings.js';
export { warmWeatherTileCache, weatherTileCacheCoverage } from './WeatherTileCache.js';
export { windBarbGeometry } from './WindBarb.js';
