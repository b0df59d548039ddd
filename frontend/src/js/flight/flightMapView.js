// Carte en mode vol : symbole de l'avion, vecteur vitesse, caméra qui suit (nord ou route en
// haut) et gestes de l'utilisateur qui suspendent le suivi.
import { state } from '../state.js';
import { optionalModuleNow } from '../utils/optionalModule.js';
import {
  flattenVectorCoordinates, flightAircraftNoseAnchor, flightCameraShouldApply, flightMapCameraOptions,
  sameVectorCoordinates,
} from './flightMapModel.js';
import { AUTO_RECENTRE_MS, DOUBLE_TAP_MS, GESTURE_PX, S, glMap, sessionHooks, showFlightMessage } from './flightState.js';

// --- Symbole, vecteur, caméra ---

const VECTOR_SOURCE = 'skarvel-flight-vector';
const VECTOR_LAYERS = ['skarvel-flight-vector-casing', 'skarvel-flight-vector-line', 'skarvel-flight-vector-dots'];

export function createAircraft() {
  const map = glMap();
  const Marker = globalThis.maplibregl?.Marker;
  if (!map || !Marker || !S.lastPosition) return;
  installVector();
  const [ax, ay] = flightAircraftNoseAnchor(44);
  const el = document.createElement('div');
  el.className = 'flight-plane';
  el.style.width = '44px';
  el.style.height = '44px';
  el.style.touchAction = 'manipulation';
  const rot = document.createElement('div');
  rot.className = 'flight-plane-rot';
  rot.style.setProperty('--flight-plane-nose-y', `${ay}px`);
  rot.innerHTML = '<svg viewBox="0 0 96 96" width="44" height="44" aria-hidden="true"><path d="M48 9 79 82 48 68 17 82Z" fill="#00e5ff" stroke="#000" stroke-width="8" stroke-linejoin="round"/></svg>';
  el.append(rot);
  let lastUp = 0;
  el.addEventListener('pointerup', (e) => {
    e.preventDefault();
    e.stopPropagation();
    const now = performance.now();
    if (now - lastUp < DOUBLE_TAP_MS) {
      lastUp = 0;
      toggleOrientation();
    } else {
      lastUp = now;
    }
  });
  el.addEventListener('click', (e) => e.stopPropagation());
  S.marker = new Marker({ element: el, offset: [22 - ax, 22 - ay] }).setLngLat([S.lastPosition.lng, S.lastPosition.lat]).addTo(map);
  S.marker.setOpacity?.('0');
  S.markerRot = rot;
}

export function removeAircraft() {
  S.marker?.remove();
  S.marker = null;
  S.markerRot = null;
}

function installVector(data) {
  const map = glMap();
  if (!map) return;
  if (!S.vector.onStyle) {
    S.vector.onStyle = () => { if (S.active) { S.vector.installed = false; installVector(); } };
    map.on('style.load', S.vector.onStyle);
  }
  try {
    const fc = data ?? { type: 'FeatureCollection', features: [] };
    const src = map.getSource(VECTOR_SOURCE);
    if (src) src.setData(fc);
    else map.addSource(VECTOR_SOURCE, { type: 'geojson', data: fc });
    const line = ['==', ['geometry-type'], 'LineString'];
    const layout = { 'line-cap': 'round', 'line-join': 'round' };
    if (!map.getLayer(VECTOR_LAYERS[0])) map.addLayer({ id: VECTOR_LAYERS[0], type: 'line', source: VECTOR_SOURCE, filter: line, layout, paint: { 'line-color': '#000', 'line-width': 6, 'line-opacity': 0.85 } });
    if (!map.getLayer(VECTOR_LAYERS[1])) map.addLayer({ id: VECTOR_LAYERS[1], type: 'line', source: VECTOR_SOURCE, filter: line, layout, paint: { 'line-color': '#00e5ff', 'line-width': 3, 'line-opacity': 0.95 } });
    if (!map.getLayer(VECTOR_LAYERS[2])) {
      map.addLayer({
        id: VECTOR_LAYERS[2], type: 'circle', source: VECTOR_SOURCE, filter: ['==', ['geometry-type'], 'Point'],
        paint: { 'circle-radius': 3.5, 'circle-color': '#00e5ff', 'circle-opacity': 0.95, 'circle-stroke-color': '#000', 'circle-stroke-width': 1.5, 'circle-stroke-opacity': 0.9 },
      });
    }
    S.vector.installed = true;
  } catch {
    S.vector.installed = false;
  }
}

export function updateVector(fc) {
  const coords = flattenVectorCoordinates(fc);
  if (S.vector.installed && sameVectorCoordinates(coords, S.vector.coords)) return;
  S.vector.coords = coords;
  installVector(fc);
}

export function removeVector() {
  const map = glMap();
  if (map && S.vector.onStyle) map.off('style.load', S.vector.onStyle);
  S.vector.onStyle = null;
  if (map) {
    for (const id of [...VECTOR_LAYERS].reverse()) {
      try { if (map.getLayer(id)) map.removeLayer(id); } catch { /* style en rechargement */ }
    }
    try { if (map.getSource(VECTOR_SOURCE)) map.removeSource(VECTOR_SOURCE); } catch { /* idem */ }
  }
  S.vector.installed = false;
  S.vector.coords = null;
}

const radialMenuOpen = () => {
  const radial = optionalModuleNow('ui/RadialMenu.js');
  return Boolean(typeof radial?.isRadialMenuOpen === 'function' && radial.isRadialMenuOpen());
};

export function applyCamera(track) {
  const map = glMap();
  if (!map || !S.lastPosition || S.gestures.user || S.gestures.map.size || radialMenuOpen()) return;
  const canvas = map.getContainer?.();
  const width = canvas?.clientWidth;
  const height = canvas?.clientHeight;
  const options = flightMapCameraOptions(width, height, track, S.orientation, S.follow, S.lastPosition);
  const prev = S.camera.get(map);
  if (flightCameraShouldApply(prev, options, (ll) => map.project(ll))) {
    map.easeTo(options);
    S.camera.set(map, options);
  }
  canvas?.classList.toggle('flight-track-up', S.orientation === 'track-up');
}

export function recentre() {
  if (!S.lastPosition) return;
  applyCamera(S.displayTrack ?? S.lastReliableTrack ?? 0);
}

export function resetOrientation() {
  const map = glMap();
  if (!map) return;
  try {
    map.stop();
    map.jumpTo({ center: map.getCenter(), bearing: 0, pitch: 0 });
  } catch { /* carte en cours de destruction */ }
  S.camera = new WeakMap();
  map.getContainer?.()?.classList.remove('flight-track-up');
}

function toggleOrientation() {
  S.orientation = S.orientation === 'north-up' ? 'track-up' : 'north-up';
  S.rendered = false;
  if (S.orientation === 'track-up') {
    recentre();
  } else {
    resetOrientation();
    recentre();
  }
  showFlightMessage(S.orientation === 'track-up' ? 'TRACK-UP' : 'NORTH-UP');
}

// --- Gestes ---

function forgetCamera() {
  S.camera = new WeakMap();
}

export function clearGestures() {
  const g = S.gestures;
  g.map.clear();
  g.pointers.clear();
  g.origin = null;
  g.user = false;
  clearTimeout(g.release);
  clearTimeout(g.recentre);
  g.release = null;
  g.recentre = null;
  forgetCamera();
}

function beginUserGesture() {
  if (!S.active) return;
  const g = S.gestures;
  forgetCamera();
  clearTimeout(g.release);
  g.release = null;
  g.user = true;
  clearTimeout(g.recentre);
  g.recentre = null;
  if (S.follow) setFollowing(false);
}

function endUserGesture(delay = 420) {
  const g = S.gestures;
  clearTimeout(g.release);
  g.release = setTimeout(() => {
    g.release = null;
    if (g.pointers.size) return;
    g.user = false;
    forgetCamera();
    if (S.active && !S.follow && !g.map.size) {
      clearTimeout(g.recentre);
      g.recentre = setTimeout(() => {
        g.recentre = null;
        if (!S.active || S.follow) return;
        clearGestures();
        setFollowing(true);
        recentre();
      }, AUTO_RECENTRE_MS);
    }
  }, delay);
}

export function setFollowing(follow) {
  S.follow = follow;
  forgetCamera();
  if (follow) S.rendered = false;
  sessionHooks.updateButton();
}

export function installGestureListeners(map) {
  const g = S.gestures;
  for (const [start, end] of [['dragstart', 'dragend'], ['zoomstart', 'zoomend']]) {
    map.on(start, (e) => {
      if (!S.active || !e?.originalEvent) return;
      g.map.add(start);
      beginUserGesture();
    });
    map.on(end, () => {
      g.map.delete(start);
      if (!g.map.size && !g.pointers.size && g.user) endUserGesture(0);
    });
  }
  const container = map.getContainer?.();
  if (!container || container.dataset.flightGestureGuards) return;
  container.dataset.flightGestureGuards = '1';
  const opts = { capture: true, passive: true };
  container.addEventListener('pointerdown', (e) => {
    g.pointers.set(e.pointerId ?? 'mouse', true);
    if (g.pointers.size === 1) g.origin = { x: e.clientX, y: e.clientY };
    else beginUserGesture();
  }, opts);
  container.addEventListener('pointermove', (e) => {
    if (!g.pointers.size || g.user || !g.origin) return;
    if (Math.hypot(e.clientX - g.origin.x, e.clientY - g.origin.y) >= GESTURE_PX) beginUserGesture();
  }, opts);
  const up = (e) => {
    g.pointers.delete(e.pointerId ?? 'mouse');
    if (!g.pointers.size) {
      g.origin = null;
      if (g.user) endUserGesture();
    }
  };
  container.addEventListener('pointerup', up, opts);
  container.addEventListener('pointercancel', up, opts);
  container.addEventListener('wheel', () => {
    beginUserGesture();
    if (!g.pointers.size) endUserGesture(260);
  }, opts);
}
