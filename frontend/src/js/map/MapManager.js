// Fonds de carte et contrôles : crée la carte unique au démarrage, ses contrôles (échelle NM,
// zoom, îlot des calques, position du curseur) et bascule le fond entre cinq sources. Chaque
// bascule remplace tout le style ; les couches de l'application se réinstallent ensuite.
// Table des fonds (basemapSources), boutons (MapSourceButtons) et avis (BasemapNotices) à part.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { savePrefs } from '../storage/PrefsManager.js';
import { fmtDMS } from '../utils/geo.js';
import { MapView } from './MapView.js';
import { ScaleControl, ZoomDisplayControl, OverlayIslandControl } from './MapControls.js';
import { placeGraticule } from './Graticule.js';
import { createCursorElevationLookup } from './CursorElevation.js';
import { NEIGHBOURS, loadNeighbour, neighbourFn } from './neighbours.js';
import { failureReasonOrOwn } from '../utils/outsideFailure.js';
import { hideMapNotice } from '../ui/MapNotice.js';
import { SUPPORTED_SOURCES, PERSISTED_SOURCES, RASTER_SOURCES, ZOOM_LIMITS, buildRasterStyle } from './basemapSources.js';
import { setSourceWarning, clearSourceWarning, showSourceButtons } from './MapSourceButtons.js';
import { tileWarned, onMapError, readOaciStatus, applyOaciStatusWarning, openDataPanelIfClosed } from './BasemapNotices.js';
import { signalOverlayPanelToggle } from '../utils/events.js';

export const STYLE_TIMEOUT_MS = 20000;
export const DEFAULT_CENTER = [43.2965, 5.3698];
export const DEFAULT_ZOOM = 8;

// Centre d'essai « lat,lng[,zoom] » de la requête de page, ou null.
export function parseTestCenter(search) {
  let raw = null;
  try {
    raw = new URLSearchParams(search ?? '').get('weatherPmtilesTestCenter');
  } catch {
    raw = null;
  }
  if (!raw) return null;
  const parts = raw.split(',').map((s) => s.trim());
  if (parts.length < 2 || parts.length > 3) return null;
  const [lat, lng] = [Number(parts[0]), Number(parts[1])];
  const zoom = parts.length === 3 && parts[2] !== '' ? Number(parts[2]) : 8;
  if (![lat, lng, zoom].every(Number.isFinite) || Math.abs(lat) > 85 || Math.abs(lng) > 180) return null;
  return { center: [lat, lng], zoom: Math.max(2.5, Math.min(13, zoom)) };
}

// Remplace tout le style et attend le style.load suivant (20 s au plus). Jamais différentiel :
// les couches de l'application ne font pas partie du style suivant et une mise à jour
// différentielle pourrait les retirer sans aucun style.load.
export function setStyleAndWait(map, style) {
  return new Promise((resolve, reject) => {
    const onLoad = () => {
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(() => {
      map.off('style.load', onLoad);
      reject(new Error('Délai dépassé pendant le chargement du fond'));
    }, STYLE_TIMEOUT_MS);
    map.once('style.load', onLoad);
    try {
      map.setStyle(style, { diff: false });
    } catch (err) {
      clearTimeout(timer);
      map.off('style.load', onLoad);
      reject(err);
    }
  });
}

// Le fond installé pendant la séance (statut passé de « rien de prêt » à prêt) est montré
// aussitôt à la place des tuiles en ligne, et l'avis « installez un pays » s'en va.
let lastOaciReady = null;

export function installedChartBecameReady(previousReady, status) {
  return previousReady === false && Boolean(status && status.ready);
}

function offerInstalledChart(status) {
  const previous = lastOaciReady;
  lastOaciReady = Boolean(status && status.ready);
  if (!installedChartBecameReady(previous, status)) return;
  hideMapNotice('basemap-tiles');
  if (!RASTER_SOURCES[state.mapSource]) return;
  setMapSource('oaci', { openDataPanel: false }).catch((err) => console.warn('[OACI] fond installé:', err));
}

async function rebuildRenderer(view) {
  const rebuild = await neighbourFn(NEIGHBOURS.renderer, 'rebuildGL');
  if (rebuild) await rebuild(view);
}

// --- bascule ------------------------------------------------------------------------------

let requestCounter = 0;
let graticuleKey = null;

function refreshGraticule() {
  const view = state.map;
  if (!view || state.mapSource !== 'aip') return;
  const b = view.getBounds();
  try {
    graticuleKey = placeGraticule(
      view.getMaplibreMap(),
      { south: b.getSouth(), north: b.getNorth(), west: b.getWest(), east: b.getEast() },
      view.getZoom(),
      graticuleKey,
    );
  } catch {
    // style en cours de remplacement : le prochain moveend la replace
  }
}

function applyZoomLimits(view, key) {
  const [min, max] = ZOOM_LIMITS[key];
  const z = view.getZoom();
  if (z < min) view.setZoom(min, { animate: false });
  else if (z > max) view.setZoom(max, { animate: false });
  if (min > view.getMaxZoom()) {
    view.setMaxZoom(max);
    view.setMinZoom(min);
  } else {
    view.setMinZoom(min);
    view.setMaxZoom(max);
  }
}

async function applyRasterStyle(view, key) {
  await setStyleAndWait(view.getMaplibreMap(), buildRasterStyle(RASTER_SOURCES[key]));
  await rebuildRenderer(view);
}

// Bascule du fond. Options : openDataPanel (true), persist (true). Un repli vers la source
// précédente après l'échec d'un style vectoriel n'est tenté qu'une fois par demande.
// Un enregistrement refusé ne change rien au fond affiché : il est journalisé, jamais laissé
// en rejet non traité.
function persistMapSource(key) {
  return savePrefs({ mapSource: key }).catch((err) => console.warn('[carte] préférence du fond de carte:', err));
}

// `first` (démarrage seulement) : le style OACI préparé, posé comme premier style de la carte.
export async function setMapSource(key, { openDataPanel = true, persist = true, fallback = true, first = null } = {}) {
  if (!SUPPORTED_SOURCES.includes(key)) {
    console.warn(`Source de carte ignorée: ${key}`);
    return false;
  }
  const request = ++requestCounter;
  if (key === state.mapSource) return true;
  const view = state.map;
  if (!view) return false;
  const vector = key === 'oaci' || key === 'weather';

  if (vector && !first) {
    let status = null;
    try {
      status = await readOaciStatus();
    } catch (err) {
      console.warn('[OACI] Statut DATA indisponible:', err);
      status = null;
    }
    if (request !== requestCounter) return false;
    const ready = key === 'weather' ? Boolean(status && status.worldUrl) : Boolean(status && status.ready);
    if (!ready) {
      setSourceWarning(key, t(key === 'weather' ? 'map.warning.weatherBackgroundMissing' : 'map.warning.oaciDataMissing'));
      showSourceButtons(state.mapSource);
      if (persist && PERSISTED_SOURCES.includes(state.mapSource)) persistMapSource(state.mapSource);
      if (openDataPanel) await openDataPanelIfClosed();
      return false;
    }
  }

  const previous = state.mapSource;
  state.mapSource = key;
  hideMapNotice('basemap-tiles');
  tileWarned.delete(key);
  if (persist && PERSISTED_SOURCES.includes(key)) persistMapSource(key);
  clearSourceWarning(key);
  showSourceButtons(key);

  if (previous === 'oaci' || previous === 'weather') {
    const deactivate = await neighbourFn(NEIGHBOURS.oaci, 'deactivateProtomapsOaci');
    try {
      deactivate?.(view);
    } catch (err) {
      console.warn('[OACI] détachement du style:', err);
    }
  }
  applyZoomLimits(view, key);

  if (key === 'aip') {
    graticuleKey = null;
    try {
      await applyRasterStyle(view, key);
      if (request === requestCounter) refreshGraticule();
    } catch (err) {
      console.warn('Carte OPEN TOPO indisponible:', err);
      setSourceWarning(key, t('map.warning.unavailable'));
    }
    if (request === requestCounter) state.overlayLayer = { source: key };
    return true;
  }

  if (vector) {
    try {
      const activate = await neighbourFn(NEIGHBOURS.oaci, key === 'weather' ? 'activateProtomapsWeather' : 'activateProtomapsOaci');
      if (!activate) throw new Error(t('map.warning.unavailable'));
      const handle = await (first ? activate(view, first) : activate(view));
      if (request === requestCounter) state.overlayLayer = handle;
      await rebuildRenderer(view);
      return true;
    } catch (err) {
      console.warn(`Carte ${key} indisponible:`, err);
      setSourceWarning(key, err ? failureReasonOrOwn('basemap', err, { whole: true }) : t('map.warning.unavailable'));
      if (state.mapSource === key) {
        if (previous && fallback) {
          await setMapSource(previous, { openDataPanel: false, persist, fallback: false });
        } else {
          state.mapSource = null;
          showSourceButtons(null);
        }
      }
      return false;
    }
  }

  try {
    await applyRasterStyle(view, key);
  } catch (err) {
    console.warn(`Fond ${key} indisponible:`, err);
    setSourceWarning(key, t('map.warning.loadProblem'));
  }
  if (request === requestCounter) state.overlayLayer = { source: key };
  return true;
}

// --- démarrage ------------------------------------------------------------------------------

function isMobile() {
  return typeof document !== 'undefined' && document.documentElement.classList.contains('is-mobile');
}

function toggleOverlayPanelFromIsland() {
  if (signalOverlayPanelToggle()) return;
  // Panneau des calques pas encore câblé : bascule simple du panneau.
  const panel = document.getElementById('overlayPanel');
  const btn = document.getElementById('overlayBtn');
  if (!panel || !btn) return;
  const open = !panel.classList.contains('open');
  panel.classList.toggle('open', open);
  btn.classList.toggle('active', open);
}

function closeOverlayPanel() {
  const panel = document.getElementById('overlayPanel');
  if (!panel || !panel.classList.contains('open')) return;
  panel.classList.remove('open');
  const btn = document.getElementById('overlayBtn');
  if (btn) {
    btn.classList.remove('active');
    btn.setAttribute('aria-expanded', 'false');
  }
}

export function formatCursorPosition(position) {
  return `${fmtDMS(position.lat, true)}   ${fmtDMS(position.lng, false)}`;
}

// Crée la vue et ses contrôles. Appelée une fois par l'application. `style` : premier style
// de la carte (un style vide sinon) ; `status` : statut des données déjà lu.
export function initMap({ style = null, status = null } = {}) {
  if (state.map) return state.map;
  const test = parseTestCenter(globalThis.location?.search);
  const mobile = isMobile();
  const view = new MapView('map', {
    style: style ?? undefined,
    center: test ? test.center : DEFAULT_CENTER,
    zoom: test ? test.zoom : DEFAULT_ZOOM,
    attributionControl: true,
    minZoom: 2.5,
    maxZoom: 13,
    scrollWheelZoom: false,
    smoothWheelZoom: !mobile,
    smoothSensitivity: 1.5,
    doubleClickZoom: !mobile,
    validateStyle: false,
  });
  state.map = view;

  view.on('moveend', refreshGraticule);
  view.getMaplibreMap?.()?.on?.('error', (e) => {
    onMapError(e).catch((err) => console.warn('[carte] avis des tuiles:', err));
  });
  if (status) {
    lastOaciReady ??= Boolean(status.ready);
    applyOaciStatusWarning(status);
  } else {
    readOaciStatus().then(
      (answer) => {
        lastOaciReady ??= Boolean(answer && answer.ready);
        applyOaciStatusWarning(answer);
      },
      () => applyOaciStatusWarning(null, true),
    );
  }
  document.addEventListener('skarvel:oaci-data-changed', (e) => {
    applyOaciStatusWarning(e.detail);
    showSourceButtons(state.mapSource);
    offerInstalledChart(e.detail);
  });
  loadNeighbour(NEIGHBOURS.routeRenderer);
  view.on('zoomend', () => {
    neighbourFn(NEIGHBOURS.routeRenderer, 'refreshRouteZoomGeometry').then((fn) => fn?.());
  });

  view.addControl(new ScaleControl(), 'bottom-left');
  if (!mobile) view.addControl(new ZoomDisplayControl(), 'top-right');
  view.addControl(new OverlayIslandControl({ onToggle: toggleOverlayPanelFromIsland }), 'top-right');

  const coord = document.getElementById('coordValue');
  const elevation = document.getElementById('cursorElevation');
  const lookup = createCursorElevationLookup({
    onUpdate: (text) => {
      if (elevation) elevation.textContent = text;
    },
  });
  view.on('mousemove', (e) => {
    if (!e.latlng) return;
    if (coord) coord.textContent = formatCursorPosition(e.latlng);
    lookup(e.latlng);
  });
  view.on('click', closeOverlayPanel);
  return view;
}

// --- premier fond -------------------------------------------------------------------------

let firstSource = Promise.resolve(false);
let firstFrame = Promise.resolve(false);

// Crée la carte au plus tôt. Fond préféré « oaci » et fond installé : la carte naît avec le
// style OACI comme premier style (aucun fond en ligne demandé avant lui) ; sinon elle naît vide
// et la restauration des préférences choisit le fond comme d'habitude.
export async function startMap(preferred) {
  if (state.map) return state.map;
  let prepared = null;
  if (preferred === 'oaci') {
    try {
      const prepare = await neighbourFn(NEIGHBOURS.oaci, 'prepareProtomapsOaci');
      prepared = prepare ? await prepare() : null;
    } catch (err) {
      console.warn('[OACI] Statut DATA indisponible:', err);
      prepared = null;
    }
    if (state.map) return state.map;
  }
  if (!prepared) return initMap();
  const view = initMap(prepared);
  // Écouteur posé avant que la carte ne charge son style (au plus tôt à l'image suivante).
  const gl = view.getMaplibreMap();
  const loaded = new Promise((resolve) => gl.once('style.load', resolve));
  // Première image complète après le chargement du style : toutes les tuiles visibles posées.
  firstFrame = loaded.then(() => new Promise((resolve) => gl.once('idle', () => resolve(true))));
  firstSource = setMapSource('oaci', { openDataPanel: false, persist: false, first: { style: prepared.style, loaded } })
    .catch((err) => {
      console.warn('[OACI] premier fond:', err);
      return false;
    });
  return view;
}

// Issue du premier fond posé par startMap (faux quand il n'y en a pas eu ou qu'il a échoué).
export function firstMapSource() {
  return firstSource;
}

// Première image complète du fond posé par startMap (faux, tout de suite, sans fond préparé).
export function firstMapFrame() {
  return firstFrame;
}
