// Menu contextuel de la carte : un clic secondaire (ou un appui long sur mobile) ouvre le menu
// radial du point désigné — météo, terrain, point personnel ou de route, espaces aériens.
// L'arbre des entrées est construit sans page ; le menu radial le dessine.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { NEIGHBOURS, loadNeighbour, neighbourFn, neighbourNow } from './neighbours.js';
import { airfieldRoutePosition } from './PointQueries.js';

const LONG_PRESS_MS = 420;
const LONG_PRESS_TOLERANCE_PX = 8;
const MOBILE_MENU_SCALE = 0.82;
export const WEATHER_LAYER_KEYS = ['cloud', 'isobars', 'wind', 'temperature'];

const noop = () => {};

// Position [lat, lng] d'un terrain : les coordonnées de son point quand elles sont finies.
function airportPosition(airport) {
  const c = airport && airport.geometry && airport.geometry.type === 'Point' ? airport.geometry.coordinates : null;
  if (!Array.isArray(c)) return null;
  const [lng, lat] = c;
  return typeof lat === 'number' && typeof lng === 'number' && Number.isFinite(lat) && Number.isFinite(lng) ? { lat, lng } : null;
}

// Case de la couche dans le panneau météo : ajoutée si absente, retirée si présente.
export function toggleWeatherLayerList(layers, key) {
  const list = Array.isArray(layers) ? [...layers] : [];
  const i = list.indexOf(key);
  if (i >= 0) list.splice(i, 1);
  else list.push(key);
  return list;
}

// Choix d'un niveau de vent : le niveau affiché masque le vent ; un autre devient courant et
// montre le vent s'il était masqué.
export function weatherAltitudeChoice(layers, currentIndex, index) {
  const list = Array.isArray(layers) ? [...layers] : [];
  const windShown = list.includes('wind');
  if (windShown && index === currentIndex) {
    return { layers: list.filter((k) => k !== 'wind'), altitudeIndex: currentIndex };
  }
  if (!windShown) list.push('wind');
  return { layers: list, altitudeIndex: index };
}

export function buildMapContextItems(context = {}, dependencies = {}) {
  const d = dependencies;
  const call = (name) => (typeof d[name] === 'function' ? d[name] : noop);
  const latlng = context.latlng ?? null;
  const airport = latlng ? context.airport ?? null : null;
  const airspaces = Array.isArray(context.airspaces) ? context.airspaces : [];
  const roles = { departure: false, arrival: false, alternate: false, ...(d.roles || {}) };
  const weather = d.weather || {};
  const layers = Array.isArray(weather.layers) ? weather.layers : [];
  const altitudes = Array.isArray(weather.altitudes) ? weather.altitudes : [];

  const point = (active = false) => (!latlng ? 'disabled' : active ? 'active' : 'enabled');
  const withAirport = (active = false) => (!airport ? 'disabled' : active ? 'active' : 'enabled');
  const position = airportPosition(airport);

  const layerItem = (key, id, labelKey) => ({
    id,
    icon: key,
    label: t(labelKey),
    state: point(layers.includes(key)),
    action: () => call('onWeatherLayer')(key),
  });

  const windShown = layers.includes('wind');
  const windItems = altitudes.map((a) => ({
    id: `weather-altitude-${a.index}`,
    text: String(a.label ?? ''),
    label: t('radial.weather.wind.at', { level: a.label }),
    hint: a.detail || a.label,
    state: point(windShown && a.index === weather.altitudeIndex),
    action: () => call('onWeatherAltitude')(a.index),
  }));

  const weatherItem = {
    id: 'weather',
    icon: 'weather',
    label: t('radial.weather'),
    hint: t('radial.weather.hint'),
    state: point(),
    children: [
      { id: 'weather-view', icon: 'weatherView', label: t('radial.weather.view'), hint: t('radial.weather.view.hint'), state: point(Boolean(weather.viewActive)), action: () => call('onWeatherView')() },
      { id: 'weather-meteogram', icon: 'meteogram', label: t('radial.meteogram'), hint: t('radial.meteogram.hint'), state: point(), action: () => call('onMeteogram')(latlng) },
      { id: 'weather-metar', icon: 'metar', label: t('radial.weather.metar'), hint: t('radial.weather.metar.hint'), state: point(Boolean(weather.metarTafActive)), action: () => call('onMetarTaf')() },
      {
        id: 'weather-layers',
        icon: 'weatherLayers',
        label: t('radial.weather.layers'),
        hint: t('radial.weather.layers.hint'),
        state: point(),
        children: [
          layerItem('cloud', 'weather-layer-cloud', 'radial.weather.cloud'),
          layerItem('isobars', 'weather-layer-isobars', 'radial.weather.isobars'),
          {
            id: 'weather-layer-wind',
            icon: 'wind',
            label: t('radial.weather.wind'),
            hint: t('radial.weather.wind.hint'),
            state: point(windShown),
            children: windItems,
          },
          layerItem('temperature', 'weather-layer-temperature', 'radial.weather.temperature'),
        ],
      },
    ],
  };

  const props = (airport && airport.properties) || {};
  const airportHint = airport
    ? String(props.icao || props.name || t('radial.airfield')).trim()
    : t('radial.airfield.none');
  const roleAction = (role) => () => {
    if (position) call('onRole')(role, position, airport);
  };
  const airfieldItem = {
    id: 'airfield',
    icon: 'airfield',
    label: t('radial.airfield'),
    hint: airportHint,
    state: withAirport(),
    children: [
      { id: 'airfield-info', icon: 'info', label: t('radial.airfield.info'), state: withAirport(), action: () => call('onAirportInfo')(airport) },
      { id: 'airfield-departure', icon: 'departure', label: t('airport.role.departure'), state: withAirport(roles.departure), action: roleAction('departure') },
      { id: 'airfield-arrival', icon: 'arrival', label: t('airport.role.arrival'), state: withAirport(roles.arrival), action: roleAction('arrival') },
      { id: 'airfield-alternate', icon: 'alternate', label: t('airport.role.alternate'), state: withAirport(roles.alternate), action: roleAction('alternate') },
    ],
  };

  const waypointItem = {
    id: 'waypoint',
    icon: 'waypoint',
    label: t('radial.waypoint'),
    hint: t('radial.waypoint.hint'),
    state: point(),
    children: [
      { id: 'waypoint-save', icon: 'waypointAdd', label: t('radial.waypoint.save'), state: point(), action: () => call('onSaveWaypoint')(latlng) },
      { id: 'waypoint-route', icon: 'routeInsert', label: t('radial.waypoint.route'), state: point(), action: () => call('onInsertWaypoint')(latlng) },
    ],
  };

  const airspaceItem = {
    id: 'airspace',
    icon: 'airspace',
    label: t('radial.airspace'),
    hint: airspaces.length ? t('radial.airspace.hint', { count: airspaces.length }) : t('radial.airspace.none'),
    state: latlng && airspaces.length ? 'enabled' : 'disabled',
    action: () => call('onAirspaceProfile')(latlng),
  };

  return [weatherItem, airfieldItem, waypointItem, airspaceItem];
}

// --- branchement sur la carte ----------------------------------------------------------------

const isMobile = () => document.documentElement.classList.contains('is-mobile');

const CHROME_SELECTOR = 'header, .panel, button, input, select, textarea, a, [contenteditable="true"]';
const WAYPOINT_HANDLE_SELECTOR = '.route-waypoint-touch-handle';

// Test de repli quand les couches aéronautiques ne sont pas chargées : la cible est dans la carte,
// hors de l'interface et hors du mode dessin ; la poignée tactile d'un point ne compte comme carte
// nue que si on l'autorise (un appui long sur un point appartient à son déplacement).
export function fallbackBareMapGesture(target, container, { allowWaypointHandle = false, drawingMode = false } = {}) {
  if (!target || typeof target.closest !== 'function' || drawingMode) return false;
  if (!container || !container.contains(target)) return false;
  if (!allowWaypointHandle && target.closest(WAYPOINT_HANDLE_SELECTOR)) return false;
  return !target.closest(CHROME_SELECTOR);
}

// Test de geste sur la carte nue ; celui des couches aéronautiques quand il est chargé.
function bareMapGesture(e, allowWaypointHandle) {
  const overlay = neighbourNow(NEIGHBOURS.overlay);
  if (overlay && typeof overlay.isBareMapGesture === 'function') return overlay.isBareMapGesture(e, { allowWaypointHandle });
  const target = typeof Element !== 'undefined' && e.target instanceof Element ? e.target : null;
  return fallbackBareMapGesture(target, state.map?.getContainer(), { allowWaypointHandle, drawingMode: state.drawingMode });
}

async function probeContext(point) {
  const probe = await neighbourFn(NEIGHBOURS.overlay, 'probeMapContextAt');
  if (probe) return probe(point);
  const view = state.map;
  const rect = view.getContainer().getBoundingClientRect();
  let latlng = null;
  try {
    latlng = view.containerPointToLatLng([point.x - rect.left, point.y - rect.top]);
  } catch {
    latlng = null;
  }
  return { latlng, airport: null, airspaces: [] };
}

async function safeCall(path, name, ...args) {
  try {
    const fn = await neighbourFn(path, name);
    if (!fn) {
      console.warn(`[carte] action indisponible : ${name}`);
      return undefined;
    }
    return await fn(...args);
  } catch (err) {
    console.warn(`[carte] ${name} :`, err);
    return undefined;
  }
}

async function weatherSnapshot() {
  const mod = await loadNeighbour(NEIGHBOURS.weather);
  const get = (name, fallback) => {
    try {
      return typeof mod?.[name] === 'function' ? mod[name]() : fallback;
    } catch {
      return fallback;
    }
  };
  return {
    viewActive: Boolean(state.weather.viewActive),
    metarTafActive: Boolean(state.weather.metarTafEnabled),
    layers: get('getDisplayedWeatherLayers', []) ?? [],
    altitudes: get('weatherAltitudeChoices', []) ?? [],
    altitudeIndex: get('getWeatherAltitudeIndex', null),
  };
}

async function currentWeatherLayers() {
  const fn = await neighbourFn(NEIGHBOURS.weather, 'getDisplayedWeatherLayers');
  return fn ? fn() ?? [] : [];
}

function contextDependencies(point) {
  return {
    onMeteogram: (latlng) => safeCall(NEIGHBOURS.meteogram, 'openMeteogramAt', latlng),
    onWeatherView: () => safeCall(NEIGHBOURS.weatherView, 'toggleWeatherView'),
    onMetarTaf: () => safeCall(NEIGHBOURS.weather, 'toggleMetarTaf'),
    onWeatherLayer: async (key) => {
      const next = toggleWeatherLayerList(await currentWeatherLayers(), key);
      return safeCall(NEIGHBOURS.weather, 'setDisplayedWeatherLayers', next);
    },
    onWeatherAltitude: async (index) => {
      const getIndex = await neighbourFn(NEIGHBOURS.weather, 'getWeatherAltitudeIndex');
      const choice = weatherAltitudeChoice(await currentWeatherLayers(), getIndex ? getIndex() : null, index);
      if (choice.altitudeIndex === index) await safeCall(NEIGHBOURS.weather, 'setWeatherAltitudeIndex', index);
      return safeCall(NEIGHBOURS.weather, 'setDisplayedWeatherLayers', choice.layers);
    },
    onAirportInfo: (airport) => safeCall(NEIGHBOURS.airportPanel, 'openAirportInfoPanel', airport),
    onRole: (role, position, airport) => {
      const name = { departure: 'toggleDepartureAirport', arrival: 'toggleArrivalAirport', alternate: 'toggleAlternateAirport' }[role];
      return safeCall(NEIGHBOURS.route, name, airfieldRoutePosition(airport) ?? position);
    },
    onSaveWaypoint: async (latlng) => {
      const created = await safeCall(NEIGHBOURS.waypoints, 'addUserWaypoint', { lat: latlng.lat, lng: latlng.lng });
      if (created && created.id) await safeCall(NEIGHBOURS.waypoints, 'openUserWaypointCard', created.id);
    },
    onInsertWaypoint: (latlng) => safeCall(NEIGHBOURS.route, 'addRoutePoint', latlng),
    onAirspaceProfile: (latlng) => safeCall(NEIGHBOURS.overlay, 'openAirspaceInspectorAt', latlng, point),
  };
}

async function openMenuAt(point) {
  const context = await probeContext(point);
  if (!context || !context.latlng) return;
  let roles = { departure: false, arrival: false, alternate: false };
  const position = airportPosition(context.airport);
  if (position) {
    const getRoles = await neighbourFn(NEIGHBOURS.route, 'getAirportRoles');
    if (getRoles) {
      try {
        roles = { ...roles, ...getRoles(position) };
      } catch (err) {
        console.warn('[carte] rôles du terrain:', err);
      }
    }
  }
  const items = buildMapContextItems(context, { ...contextDependencies(point), roles, weather: await weatherSnapshot() });
  const open = await neighbourFn(NEIGHBOURS.radial, 'openRadialMenu');
  if (!open) {
    console.warn('[carte] menu radial indisponible');
    return;
  }
  open({ x: point.x, y: point.y, items, scale: isMobile() ? MOBILE_MENU_SCALE : 1 });
}

function menuIsOpen() {
  const radial = neighbourNow(NEIGHBOURS.radial);
  return Boolean(radial && typeof radial.isRadialMenuOpen === 'function' && radial.isRadialMenuOpen());
}

function closeMenu() {
  const radial = neighbourNow(NEIGHBOURS.radial);
  if (radial && typeof radial.closeRadialMenu === 'function' && menuIsOpen()) radial.closeRadialMenu();
}

export function initMapContextMenu() {
  const view = state.map;
  if (!view) return;
  const container = view.getContainer();
  // les décisions des gestes sont synchrones : les modules voisins sont chargés d'avance
  for (const path of [NEIGHBOURS.overlay, NEIGHBOURS.radial, NEIGHBOURS.route, NEIGHBOURS.weather]) loadNeighbour(path);

  container.addEventListener('contextmenu', (e) => {
    if (e.ctrlKey) return;
    if (!bareMapGesture(e, true)) return;
    if (menuIsOpen()) return;
    e.preventDefault();
    e.stopPropagation();
    openMenuAt({ x: e.clientX, y: e.clientY });
  });

  let press = null;
  const cancelPress = () => {
    if (press) clearTimeout(press.timer);
    press = null;
  };
  container.addEventListener(
    'touchstart',
    (e) => {
      cancelPress();
      if (!e.touches || e.touches.length !== 1 || menuIsOpen()) return;
      if (!bareMapGesture(e, false)) return;
      const touch = e.touches[0];
      const point = { x: touch.clientX, y: touch.clientY };
      press = { point, timer: setTimeout(() => {
        press = null;
        openMenuAt(point);
      }, LONG_PRESS_MS) };
    },
    { capture: true, passive: true },
  );
  container.addEventListener(
    'touchmove',
    (e) => {
      if (!press || !e.touches || !e.touches.length) return;
      const touch = e.touches[0];
      if (Math.hypot(touch.clientX - press.point.x, touch.clientY - press.point.y) > LONG_PRESS_TOLERANCE_PX) cancelPress();
    },
    { capture: true, passive: true },
  );
  container.addEventListener('touchend', cancelPress, { capture: true, passive: true });
  container.addEventListener('touchcancel', cancelPress, { capture: true, passive: true });

  view.on('movestart zoomstart', closeMenu);
}
