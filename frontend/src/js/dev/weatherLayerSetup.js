// Outil météo, couches confiées au rendu GL : archives d'une couche à une échéance (nuages et
// pluie, isobares, vent au niveau choisi, température), remise de leurs descripteurs au rendu,
// et visibilité des groupes d'après les couches affichées.
import { state } from '../state.js';
import { loadNeighbour, NEIGHBOURS } from '../map/neighbours.js';
import {
  weatherFieldTilesForTimestamp, weatherWindTilesForTimestamp, weatherTemperatureTilesForTimestamp,
  weatherIsobarArtifactForTimestamp,
} from '../weather/SkarvelWeatherClient.js';

const W = state.weather;
const renderer = () => loadNeighbour(NEIGHBOURS.renderer);

export async function applyVisibility() {
  const m = await renderer();
  if (!m) return;
  m.setOverlayVisibility?.('weather', false);
  for (const g of ['weather-wind', 'weather-temperature', 'weather-isobars']) m.setOverlayVisibility?.(g, false);
  m.setWeatherPmtilesVisibility?.(false);
  if (!W.enabled) return;
  for (const layer of W.activeLayers ?? []) {
    if (layer === 'cloud') {
      if (W.pmtilesForecast) m.setWeatherPmtilesVisibility?.(true);
    } else m.setOverlayVisibility?.(`weather-${layer}`, true);
  }
}

// Clés des archives d'une couche ; le vent au niveau donné.
export function keysForLayer(manifest, layer, ts, level) {
  if (layer === 'cloud') return weatherFieldTilesForTimestamp(manifest, ts)?.keys ?? [];
  if (layer === 'wind') return [weatherWindTilesForTimestamp(manifest, ts, level)?.key].filter(Boolean);
  if (layer === 'temperature') return [weatherTemperatureTilesForTimestamp(manifest, ts)?.key].filter(Boolean);
  return [weatherIsobarArtifactForTimestamp(manifest, ts)?.key].filter(Boolean);
}

// Descripteurs d'une couche remis au rendu ; `configured` retient ce qui est en place (échéance,
// niveau, run). Faux quand la couche manque au manifest ou que son archive est illisible.
export async function configureLayer(manifest, layer, ts, level, configured, onReady) {
  const m = await renderer();
  const runId = manifest?.runId ?? null;
  configured[layer] = null;
  try {
    if (layer === 'cloud') {
      const d = weatherFieldTilesForTimestamp(manifest, ts);
      if (!d?.cloudUrl || !d?.precipitationUrl) {
        W.pmtilesForecast = null;
        m?.setWeatherPmtilesForecast?.(null);
        return false;
      }
      m?.setWeatherRasterImage?.('cloud', null);
      m?.setWeatherRasterImage?.('precipitation', null);
      W.pmtilesForecast = d;
      m?.setWeatherPmtilesForecast?.(d);
      configured.cloud = { timestamp: ts, runId };
    } else if (layer === 'isobars') {
      const d = weatherIsobarArtifactForTimestamp(manifest, ts);
      m?.setWeatherIsobarTiles?.(d);
      if (!d) return false;
      configured.isobars = { timestamp: ts, runId };
    } else if (layer === 'wind') {
      const d = weatherWindTilesForTimestamp(manifest, ts, level);
      m?.setWeatherWindTiles?.(d);
      W.windPmtilesArtifact = d;
      if (!d) return false;
      configured.wind = { timestamp: ts, level, runId };
    } else {
      const d = weatherTemperatureTilesForTimestamp(manifest, ts);
      m?.setWeatherTemperatureTiles?.(d);
      W.temperaturePmtilesArtifact = d;
      if (!d) return false;
      configured.temperature = { timestamp: ts, runId };
    }
    onReady(manifest);
    return true;
  } catch (err) {
    const text = { isobars: '[MÉTÉO] isobares PMTiles indisponibles:', wind: '[MÉTÉO] vent PMTiles indisponible:', temperature: '[MÉTÉO] température PMTiles indisponible:' }[layer] ?? '[MÉTÉO] nuages PMTiles indisponibles:';
    console.warn(text, err);
    if (layer === 'wind') m?.setWeatherWindTiles?.(null);
    if (layer === 'temperature') m?.setWeatherTemperatureTiles?.(null);
    if (layer === 'isobars') m?.setWeatherIsobarTiles?.(null);
    if (layer === 'cloud') {
      W.pmtilesForecast = null;
      m?.setWeatherPmtilesForecast?.(null);
    }
    configured[layer] = null;
    return false;
  }
}
