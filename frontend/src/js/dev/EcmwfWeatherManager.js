// Outil météo du panneau des calques : couches, niveaux, échéance, affichage par descripteurs
// d'archives confiés au rendu GL, hors ligne, transparence, état du run et METAR/TAF. Les
// réglages sont enregistrés par weatherToolSettings, les couches remises au rendu par
// weatherLayerSetup.
import { state } from '../state.js';
import { t, getDateLocale } from '../i18n.js';
import { loadNeighbour, NEIGHBOURS } from '../map/neighbours.js';
import {
  loadWeatherManifest, isOfflineWeatherManifest, weatherManifestSavedAt, weatherManifestMetadata,
  weatherAdjacentArchiveKeys,
} from '../weather/SkarvelWeatherClient.js';
import { warmWeatherTileCache, weatherTileCacheCoverage } from '../weather/WeatherTileCache.js';
import { isWeatherRunObsolete, weatherRunTimestamp } from '../weather/WeatherRunStatus.js';
import {
  WEATHER_LAYERS, WEATHER_LAYER_KEYS, WEATHER_LEVELS, upgradeStoredSettings, forecastOptionsFromManifest,
  fallbackForecastOptions, applySettingsPatch, nearestOptionIndex, manifestOptionIndex, opacityForTransparency, joinLayerLabels,
  canRestoreWeatherLayers,
} from '../weather/WeatherSettings.js';
import { initWeatherTimelineBar, renderWeatherTimelineBar } from '../ui/WeatherTimelineBar.js';
import { toggleMetarTafLayer, refreshMetarTafButton } from '../weather/MetarTafLayer.js';
import { reportFailure } from '../utils/outsideFailure.js';
import { showMapNotice, hideMapNotice } from '../ui/MapNotice.js';
import { loadWeatherToolSettings, saveWeatherToolSettings } from './weatherToolSettings.js';
import { applyVisibility, configureLayer, keysForLayer } from './weatherLayerSetup.js';
import { signalProfileWeather } from '../utils/events.js';

// Textes propres au module (déjà des phrases pour le pilote) : montrés tels quels.
const ownError = (text) => Object.assign(new Error(text), { own: true });

// Échec du chargement : la phrase va au panneau et, dans la vue météo, en avis sur la carte.
export function weatherFailureText(err) {
  return err?.own ? String(err.message) : reportFailure('weather', err);
}

function showWeatherFailure(text) {
  setMessage(text, 'bad');
  if (W.viewActive) showMapNotice('weather', text, { tone: 'bad', closeLabel: t('airport.close') });
}

const CHECK_EVERY_MS = 60 * 1000;
const CHECK_MIN_GAP_MS = 5 * 60 * 1000;
const METADATA_EVERY_MS = 15 * 60 * 1000;
const CONFIRM_MS = 20 * 60 * 1000;
const FAILED_ORDER = ['cloud', 'isobars', 'wind', 'temperature'];

const W = state.weather;
let settings = upgradeStoredSettings({});
let options = fallbackForecastOptions();
let optionIndex = 0;
let manifestRun = { runId: null, runAt: null };
let metadata = null;
let published = { runAt: null, confirmedAt: null };
let lastCheckAt = 0;
let checkInFlight = null;
let requestSeq = 0;
let busyCount = 0;
let configured = { wind: null, temperature: null, isobars: null, cloud: null };
let started = false;
let distributionEpoch = 0;
let now = () => Date.now();

export function setWeatherToolClock(fn) {
  now = typeof fn === 'function' ? fn : () => Date.now();
}

const renderer = () => loadNeighbour(NEIGHBOURS.renderer);
async function r(name, ...args) {
  const m = await renderer();
  return typeof m?.[name] === 'function' ? m[name](...args) : undefined;
}
const label = (key) => t(WEATHER_LAYERS.find((l) => l.key === key)?.labelKey ?? 'weather.generic');

// --- Réglages ---

const saveSettings = () => saveWeatherToolSettings(settings);


function forecastLabelFor(opt) {
  if (!opt || !Number.isFinite(opt.timestamp)) return `T+${opt?.forecastHour ?? settings.forecastHour}`;
  return new Date(opt.timestamp).toLocaleString(getDateLocale(), { weekday: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', hour12: false });
}

function updateSettings(patch, { notifyProfile = false, persist = true } = {}) {
  const res = applySettingsPatch(settings, patch, { options, runId: manifestRun.runId, now: now() });
  settings = res.settings;
  optionIndex = Math.max(0, res.optionIndex);
  const opt = options[optionIndex];
  W.forecastTimestamp = Number.isFinite(opt?.timestamp) ? opt.timestamp : now() + settings.forecastHour * 3600 * 1000;
  W.forecastHour = settings.forecastHour;
  W.forecastLabel = forecastLabelFor(opt);
  W.transparency = settings.transparency;
  W.opacity = opacityForTransparency(settings.transparency);
  r('setWeatherOverlayOpacity', W.opacity);
  if (persist) saveSettings();
  refreshControls();
  document.dispatchEvent(new CustomEvent('skarvel:weather-forecast-changed', { detail: { timestamp: W.forecastTimestamp } }));
  if (notifyProfile) signalProfileWeather('settings');
}

// --- Manifest et run ---

function applyManifest(manifest) {
  const list = forecastOptionsFromManifest(manifest);
  if (!list.length) return false;
  options = list;
  manifestRun = { runId: manifest.runId, runAt: weatherRunTimestamp(manifest) };
  const i = manifestOptionIndex(settings, options, manifest.runId, now());
  optionIndex = i;
  settings = { ...settings, forecastTimestamp: options[i].timestamp, forecastRunId: manifest.runId, forecastHour: Math.max(0, Math.round((options[i].timestamp - now()) / 3600000)) };
  W.forecastTimestamp = options[i].timestamp;
  W.forecastHour = settings.forecastHour;
  W.forecastLabel = forecastLabelFor(options[i]);
  saveSettings();
  return true;
}

function notePublishedRun(manifest) {
  if (isOfflineWeatherManifest(manifest)) return;
  published = { runAt: weatherRunTimestamp(manifest), confirmedAt: now() };
}

function refreshMetadata(manifest) {
  metadata = weatherManifestMetadata(manifest, now());
}

export function weatherLayersExpired() {
  const grid = W.lastPointGrid;
  return Boolean(grid && grid.modelAvailabilityTime > 0 && metadata && !metadata.unavailable
    && now() >= metadata.latestReadyTime && metadata.latestAvailabilityTime > grid.modelAvailabilityTime);
}

function displayedRunIsLatest() {
  return published.runAt !== null && manifestRun.runAt !== null && now() - published.confirmedAt <= CONFIRM_MS
    && published.runAt <= manifestRun.runAt;
}

const runStale = () => isWeatherRunObsolete(manifestRun.runAt, now()) || weatherLayersExpired();
export const weatherRunObsolete = () => weatherLayersExpired() || (runStale() && !displayedRunIsLatest());

function runIsNewer(manifest) {
  const at = weatherRunTimestamp(manifest);
  return at !== null && manifest.runId !== manifestRun.runId && (manifestRun.runAt === null || manifestRun.runAt < at);
}

// Run encore inconnu (aucun manifest lu depuis le démarrage : distribution injoignable) : le
// contrôle se fait même sans couche affichée, pour que la barre des échéances arrive avec le réseau.
export function syncObsoleteWeatherRun({ force = false } = {}) {
  if (checkInFlight) return checkInFlight;
  const runUnknown = manifestRun.runAt === null;
  if (busyCount > 0 || globalThis.navigator?.onLine === false) return Promise.resolve(false);
  if (!runUnknown && (!getDisplayedWeatherLayers().length || !runStale())) return Promise.resolve(false);
  if (!force && now() - lastCheckAt < CHECK_MIN_GAP_MS) return Promise.resolve(false);
  lastCheckAt = now();
  checkInFlight = (async () => {
    let manifest;
    try {
      manifest = await loadWeatherManifest({ force: true });
    } catch (err) {
      console.warn('[MÉTÉO] manifest R2 injoignable, run affiché conservé:', err);
      return false;
    }
    if (isOfflineWeatherManifest(manifest)) return false;
    notePublishedRun(manifest);
    refreshMetadata(manifest);
    if (!runIsNewer(manifest) || !applyManifest(manifest)) {
      refreshControls();
      return false;
    }
    updateSettings({}, { notifyProfile: true });
    if (W.enabled) await loadDisplay();
    refreshControls();
    return true;
  })().catch(() => false).finally(() => {
    checkInFlight = null;
  });
  return checkInFlight;
}

// Nouvelle adresse de la distribution météo (panneau des données) : le client a oublié son
// manifest ; celui de la nouvelle adresse donne le run et ses échéances, quel qu'il soit.
async function adoptDistributionRun() {
  let manifest;
  try {
    manifest = await loadWeatherManifest({ force: true });
  } catch (err) {
    console.warn('[MÉTÉO] manifest de la nouvelle distribution injoignable:', err);
    refreshControls();
    return false;
  }
  notePublishedRun(manifest);
  refreshMetadata(manifest);
  if (!applyManifest(manifest)) {
    refreshControls();
    return false;
  }
  updateSettings({}, { notifyProfile: true });
  if (W.enabled) await loadDisplay();
  refreshControls();
  return true;
}

export function weatherDistributionChanged() {
  distributionEpoch += 1;
  lastCheckAt = 0;
  return adoptDistributionRun().catch(() => false);
}

// --- Contrôles ---

function setMessage(text, tone = '') {
  const el = document.getElementById('weatherGridMsg');
  if (!el) return;
  el.textContent = text;
  el.className = `weather-dev-msg${tone ? ` ${tone}` : ''}`;
  el.dataset.tone = tone;
}

function fillLevelSelect() {
  const sel = document.getElementById('weatherAltitudeSelect');
  if (!sel) return;
  sel.replaceChildren(...weatherAltitudeChoices().map((c) => {
    const o = document.createElement('option');
    o.value = String(c.index);
    o.textContent = c.label;
    o.title = c.detail;
    return o;
  }));
  sel.value = String(settings.altitudeIndex);
}

function refreshControls() {
  const shown = getDisplayedWeatherLayers();
  const expired = weatherLayersExpired();
  for (const btn of document.querySelectorAll('[data-weather-layer]')) {
    const on = shown.includes(btn.dataset.weatherLayer);
    btn.classList.toggle('active', on);
    btn.setAttribute('aria-pressed', String(on));
    btn.disabled = busyCount > 0;
    btn.classList.toggle('weather-data-expired', expired);
  }
  const sel = document.getElementById('weatherAltitudeSelect');
  if (sel) sel.value = String(settings.altitudeIndex);
  const tr = document.getElementById('weatherTransparency');
  if (tr) {
    tr.value = String(settings.transparency);
    tr.style.setProperty('--weather-transparency-fill', `${(settings.transparency / 80) * 100}%`);
  }
  const out = document.getElementById('weatherTransparencyValue');
  if (out) out.textContent = `${settings.transparency}%`;
  renderWeatherTimelineBar({
    visible: shown.length > 0 && options.every((o) => Number.isFinite(o.timestamp)),
    options, index: optionIndex, runTimestamp: manifestRun.runAt, obsolete: weatherRunObsolete(), busy: busyCount > 0,
  });
  refreshMetarTafButton();
}

// --- Affichage ---

export function getDisplayedWeatherLayers() {
  return W.enabled ? [...(W.activeLayers ?? [])] : [];
}

export function weatherAltitudeChoices() {
  return WEATHER_LEVELS.map((l) => ({ index: l.index, value: l.value, label: l.label, detail: l.detail ?? t('weather.altitude.surfaceDetail') }));
}

export function getWeatherAltitudeIndex() {
  return settings.altitudeIndex;
}

export async function setWeatherAltitudeIndex(index) {
  const before = settings.altitudeIndex;
  updateSettings({ altitudeIndex: Number(index), altitudeValue: undefined });
  if (settings.altitudeIndex !== before && getDisplayedWeatherLayers().includes('wind')) await loadDisplay();
  return settings.altitudeIndex;
}

function displayedMessage(layers) {
  const labels = layers.map(label);
  const subject = labels.length > 1 ? t('weather.subject.many', { layers: joinLayerLabels(labels, t('weather.and')) })
    : labels.length === 1 ? t('weather.subject.one', { layers: joinLayerLabels(labels, t('weather.and')) }) : t('weather.generic');
  return `${subject}.`;
}

const canRestore = (layers) => canRestoreWeatherLayers(layers, {
  grid: W.lastPointGrid, timestamp: W.forecastTimestamp, level: settings.altitudeValue, runId: manifestRun.runId, configured,
});

async function restore(layers) {
  W.activeLayers = [...layers];
  W.lastPointGrid = { ...W.lastPointGrid, layers: [...layers], layer: layers[layers.length - 1] };
  W.enabled = true;
  await applyVisibility();
  setMessage(displayedMessage(layers), 'ok');
  refreshControls();
}

function savedLabel(ms) {
  if (!Number.isFinite(ms)) return '--';
  return new Date(ms).toLocaleString(getDateLocale(), { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit', hour12: false });
}

async function loadDisplay() {
  const request = ++requestSeq;
  const current = () => request === requestSeq;
  let ts = W.forecastTimestamp;
  const level = settings.altitudeValue;
  let layers = [...settings.activeLayers];
  busyCount++;
  refreshControls();
  setMessage(t('weather.loadingEcmwf'), '');
  try {
    const manifest = await loadWeatherManifest();
    notePublishedRun(manifest);
    // Premier manifest lu (démarrage sans distribution joignable) : ses échéances remplacent
    // les décalages de repli, la couche est dessinée à l'échéance publiée choisie.
    if (manifestRun.runId === null && applyManifest(manifest)) {
      refreshMetadata(manifest);
      updateSettings({}, { notifyProfile: true });
      ts = W.forecastTimestamp;
    }
    let suffix = '';
    if (isOfflineWeatherManifest(manifest)) {
      const wanted = layers.map((l) => [l, keysForLayer(manifest, l, ts, settings.altitudeValue)]);
      const coverage = await weatherTileCacheCoverage(wanted.flatMap(([, k]) => k));
      const readyLayers = wanted.filter(([, k]) => k.length && k.every((key) => coverage[key]?.ready)).map(([l]) => l);
      const dropped = layers.filter((l) => !readyLayers.includes(l));
      if (!readyLayers.length) throw ownError(t('weather.offlineNoTiles'));
      suffix = t('weather.offlineNotice', { saved: savedLabel(weatherManifestSavedAt(manifest)) });
      if (dropped.length) suffix += ` ${t('weather.offlineTilesUnavailable', { layers: joinLayerLabels(dropped.map(label), t('weather.and')) })}`;
      layers = readyLayers;
    }
    const results = await Promise.all(layers.map((l) => configureLayer(manifest, l, ts, level, configured, refreshMetadata)));
    if (!current()) return;
    const failed = FAILED_ORDER.filter((l) => layers.includes(l) && !results[layers.indexOf(l)]);
    if (failed.length) throw ownError(t('weather.tilesUnavailable', { layers: joinLayerLabels(failed.map(label), t('weather.and')) }));
    warmWeatherTileCache(weatherAdjacentArchiveKeys(manifest, ts, level)).catch(() => 0);
    W.enabled = layers.length > 0;
    W.activeLayers = layers;
    W.lastPointGrid = {
      layer: layers[layers.length - 1] ?? null, layers: [...layers], level, forecastHour: settings.forecastHour, forecastTimestamp: ts, timestamp: ts,
      modelAvailabilityTime: metadata?.latestAvailabilityTime ?? null, count: 0, requestedCount: 0, failedCount: 0, countries: [], continents: [], requestBounds: null,
    };
    await (await renderer())?.whenReady?.();
    if (!current()) return;
    if (!layers.includes('cloud')) {
      r('setWeatherRasterImage', 'cloud', null);
      r('setWeatherRasterImage', 'precipitation', null);
    }
    await applyVisibility();
    setMessage(`${displayedMessage(layers)}${suffix}`, 'ok');
    hideMapNotice('weather');
  } catch (err) {
    if (current()) showWeatherFailure(weatherFailureText(err));
  } finally {
    busyCount--;
    if (current() || busyCount === 0) refreshControls();
  }
}

async function hideLayer(layer) {
  settings = { ...settings, activeLayers: settings.activeLayers.filter((l) => l !== layer) };
  W.activeLayers = (W.activeLayers ?? []).filter((l) => l !== layer);
  if (W.lastPointGrid) W.lastPointGrid = { ...W.lastPointGrid, layers: [...W.activeLayers] };
  W.enabled = W.activeLayers.length > 0;
  saveSettings();
  await applyVisibility();
  setMessage(W.enabled ? t('weather.layerHidden.named', { layer: label(layer).toLowerCase() }) : t('weather.layerHidden.generic'), 'warn');
  signalProfileWeather('sync');
  refreshControls();
}

async function toggleLayer(layer) {
  if (getDisplayedWeatherLayers().includes(layer)) return hideLayer(layer);
  const layers = [...new Set([...getDisplayedWeatherLayers(), layer])];
  updateSettings({ activeLayers: layers, activeLayer: layer });
  if (canRestore(layers)) await restore(layers);
  else await loadDisplay();
  signalProfileWeather('requested');
}

export async function setDisplayedWeatherLayers(layers, { persist = true } = {}) {
  const list = [...new Set((Array.isArray(layers) ? layers : []).filter((l) => WEATHER_LAYER_KEYS.includes(l)))];
  updateSettings({ activeLayers: list, activeLayer: list[list.length - 1] ?? 'wind' }, { persist });
  if (!list.length) {
    W.enabled = false;
    W.activeLayers = [];
    await applyVisibility();
    setMessage(t('weather.layerHidden.generic'), 'warn');
    signalProfileWeather('sync');
    refreshControls();
    return [];
  }
  if (canRestore(list)) await restore(list);
  else await loadDisplay();
  signalProfileWeather('requested');
  return getDisplayedWeatherLayers();
}

export async function selectWeatherForecastAtTimestamp(timeMs) {
  const i = nearestOptionIndex(options, Number(timeMs));
  if (i < 0) return null;
  const opt = options[i];
  if (i !== optionIndex || settings.forecastTimestamp !== opt.timestamp) {
    updateSettings({ forecastTimestamp: opt.timestamp, forecastHour: opt.forecastHour }, { notifyProfile: true });
    if (W.enabled) await loadDisplay();
  }
  return opt.timestamp;
}

async function selectIndex(index) {
  const opt = options[index];
  if (!opt) return;
  updateSettings({ forecastTimestamp: opt.timestamp, forecastHour: opt.forecastHour }, { notifyProfile: true });
  if (W.enabled) await loadDisplay();
}

export function toggleMetarTaf() {
  return toggleMetarTafLayer({ setMessage });
}

export function weatherForecastOptions() {
  return { options: [...options], index: optionIndex };
}

// --- Démarrage ---

export async function initWeatherTool() {
  if (started) return;
  started = true;
  settings = await loadWeatherToolSettings();
  initWeatherTimelineBar({ onSelectIndex: selectIndex });
  fillLevelSelect();
  updateSettings({}, { persist: false });
  for (const btn of document.querySelectorAll('[data-weather-layer]')) btn.addEventListener('click', () => toggleLayer(btn.dataset.weatherLayer));
  document.getElementById('weatherAltitudeSelect')?.addEventListener('change', (e) => setWeatherAltitudeIndex(e.target.value));
  document.getElementById('weatherTransparency')?.addEventListener('input', (e) => updateSettings({ transparency: Number(e.target.value) }));
  document.getElementById('metarTafBtn')?.addEventListener('click', () => toggleMetarTaf());
  // Adresse changée pendant la première lecture : seul le manifest de la nouvelle adresse compte.
  document.addEventListener('skarvel:weather-distribution-changed', () => { weatherDistributionChanged(); });
  try {
    const epoch = distributionEpoch;
    const manifest = await loadWeatherManifest();
    if (epoch === distributionEpoch) {
      notePublishedRun(manifest);
      refreshMetadata(manifest);
      if (applyManifest(manifest)) refreshControls();
    }
  } catch (err) {
    console.warn('[MÉTÉO] échéances ECMWF de production indisponibles:', err);
  }
  W.metarTafEnabled = false;
  refreshControls();
  setMessage(t('weather.defaultMsg'), 'warn');
  document.addEventListener('skarvel:language-changed', () => {
    fillLevelSelect();
    W.forecastLabel = forecastLabelFor(options[optionIndex]);
    refreshControls();
    if (!W.enabled && !W.metarTafEnabled) setMessage(t('weather.defaultMsg'), 'warn');
  });
  globalThis.addEventListener?.('online', () => syncObsoleteWeatherRun({ force: true }));
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') syncObsoleteWeatherRun();
  });
  setInterval(() => {
    refreshControls();
    syncObsoleteWeatherRun();
  }, CHECK_EVERY_MS);
  setInterval(async () => {
    if (!W.lastPointGrid) return;
    try {
      const manifest = await loadWeatherManifest({ force: true });
      notePublishedRun(manifest);
      refreshMetadata(manifest);
      refreshControls();
    } catch { /* contrôle périodique : l'échec est sans effet */ }
  }, METADATA_EVERY_MS);
}
