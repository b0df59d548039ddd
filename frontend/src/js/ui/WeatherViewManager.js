// Vue météo : fond sombre météo, calques aéronautiques masqués, nuages, isobares et vent ;
// la quitter rend exactement ce qui était affiché avant. Rien n'est enregistré.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { loadNeighbour, NEIGHBOURS } from '../map/neighbours.js';
import { hideMapNotice } from './MapNotice.js';

const VIEW_LAYERS = Object.freeze(['cloud', 'isobars', 'wind']);
const DEFAULT_SOURCE = 'oaci';
const W = state.weather;

const mod = (path) => loadNeighbour(path);
async function call(path, name, ...args) {
  const m = await mod(path);
  return typeof m?.[name] === 'function' ? m[name](...args) : undefined;
}
const setMapSource = (source, opts) => call('map/MapManager.js', 'setMapSource', source, opts);

export function refreshWeatherViewButton() {
  const btn = document.getElementById('weatherViewBtn');
  if (!btn) return;
  btn.classList.toggle('active', Boolean(W.viewActive));
  btn.setAttribute('aria-pressed', String(Boolean(W.viewActive)));
  btn.disabled = Boolean(W.viewSwitching);
  btn.textContent = t('weather.view.label');
  btn.title = t('weather.view.title');
  btn.setAttribute('aria-label', btn.title);
}

async function restoreSnapshot(snapshot) {
  await call(NEIGHBOURS.overlay, 'setEnabledOverlayKeys', snapshot.overlayKeys ?? [], { persist: false });
  await call(NEIGHBOURS.weather, 'setDisplayedWeatherLayers', snapshot.weatherLayers ?? [], { persist: false });
}

export async function setWeatherViewActive(active) {
  if (W.viewSwitching) return false;
  if (Boolean(active) === Boolean(W.viewActive)) return false;
  W.viewSwitching = true;
  refreshWeatherViewButton();
  try {
    if (active) {
      const overlay = await mod(NEIGHBOURS.overlay);
      const weather = await mod(NEIGHBOURS.weather);
      const snapshot = {
        mapSource: state.mapSource ?? null,
        overlayKeys: overlay?.getEnabledOverlayKeys?.() ?? [],
        weatherLayers: weather?.getDisplayedWeatherLayers?.() ?? [],
      };
      const ok = await setMapSource('weather', { persist: false, openDataPanel: false });
      if (ok === false) return false;
      W.viewSnapshot = snapshot;
      W.viewActive = true;
      refreshWeatherViewButton();
      await overlay?.setEnabledOverlayKeys?.([], { persist: false });
      await weather?.setDisplayedWeatherLayers?.([...VIEW_LAYERS], { persist: false });
      return true;
    }
    const snapshot = W.viewSnapshot ?? {};
    const source = !snapshot.mapSource || snapshot.mapSource === 'weather' ? DEFAULT_SOURCE : snapshot.mapSource;
    await setMapSource(source, { openDataPanel: false, persist: false });
    await restoreSnapshot(snapshot);
    W.viewActive = false;
    W.viewSnapshot = null;
    hideMapNotice('weather');
    return true;
  } finally {
    W.viewSwitching = false;
    refreshWeatherViewButton();
  }
}

export function activateWeatherView() {
  if (W.viewActive) return Promise.resolve(false);
  return setWeatherViewActive(true);
}

export function toggleWeatherView() {
  return setWeatherViewActive(!W.viewActive);
}

export async function selectMapSource(source) {
  if (W.viewSwitching) return false;
  if (!W.viewActive || source === 'weather') return setMapSource(source);
  W.viewSwitching = true;
  refreshWeatherViewButton();
  try {
    const ok = await setMapSource(source, { persist: true });
    if (ok === false) return false;
    await restoreSnapshot(W.viewSnapshot ?? {});
    W.viewActive = false;
    W.viewSnapshot = null;
    hideMapNotice('weather');
    return true;
  } finally {
    W.viewSwitching = false;
    refreshWeatherViewButton();
  }
}

export function initWeatherView() {
  document.getElementById('weatherViewBtn')?.addEventListener('click', () => activateWeatherView());
  document.addEventListener('skarvel:language-changed', refreshWeatherViewButton);
  refreshWeatherViewButton();
}
