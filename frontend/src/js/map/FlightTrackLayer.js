// Rejeu d'un vol enregistré sur la carte, au-dessus de la route : trace, points de décollage et
// d'atterrissage, bandeau, profil vertical sous la trace.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { decodeTrackPoints } from '../model/trackCodec.js';
import { signalFlightTrackProfile } from '../utils/events.js';

// Sources, couches et cadrage s'adressent à la carte MapLibre sous la vue.
const glMap = () => state.map?.getMaplibreMap?.() ?? state.map;

export const FLIGHT_TRACK_SOURCE = 'skarvel-flight-track';
export const FLIGHT_TRACK_LAYERS = Object.freeze({
  casing: 'skarvel-flight-track-casing',
  line: 'skarvel-flight-track-line',
  events: 'skarvel-flight-track-events',
});
export const FLIGHT_TRACK_COLOR = '#ff6b35';
const MAX_FIT_ZOOM = 13;
const DEFAULT_PROFILE_HEIGHT = 258;

const finite = Number.isFinite;

export function flightTrackGeoJson(track) {
  const points = decodeTrackPoints(track).filter((p) => finite(p.lat) && finite(p.lon));
  const features = [];
  if (points.length >= 2) {
    features.push({
      type: 'Feature', properties: { kind: 'line' },
      geometry: { type: 'LineString', coordinates: points.map((p) => [p.lon, p.lat]) },
    });
  }
  for (const e of Array.isArray(track?.events) ? track.events : []) {
    if ((e?.type !== 'takeoff' && e?.type !== 'landing') || !finite(e.lat) || !finite(e.lon)) continue;
    features.push({ type: 'Feature', properties: { kind: e.type }, geometry: { type: 'Point', coordinates: [e.lon, e.lat] } });
  }
  // alertes du vol, là où elles ont été levées
  for (const a of Array.isArray(track?.alerts) ? track.alerts : []) {
    if (!finite(a?.lat) || !finite(a?.lon)) continue;
    features.push({ type: 'Feature', properties: { kind: 'alert', level: String(a.level ?? ''), text: String(a.text ?? '') }, geometry: { type: 'Point', coordinates: [a.lon, a.lat] } });
  }
  return { type: 'FeatureCollection', features };
}

export function flightTrackBounds(track) {
  const points = decodeTrackPoints(track).filter((p) => finite(p.lat) && finite(p.lon));
  if (!points.length) return null;
  let w = Infinity; let s = Infinity; let e = -Infinity; let n = -Infinity;
  for (const p of points) {
    w = Math.min(w, p.lon); e = Math.max(e, p.lon);
    s = Math.min(s, p.lat); n = Math.max(n, p.lat);
  }
  return [[w, s], [e, n]];
}

const shown = { track: null, geojson: null, onStyle: null, banner: null };

export function isFlightTrackShown() {
  return shown.track !== null;
}

export function shownFlightTrackId() {
  return shown.track?.id ?? null;
}

function installLayers() {
  const map = glMap();
  if (!map || !shown.geojson) return;
  try {
    const source = map.getSource(FLIGHT_TRACK_SOURCE);
    if (source) source.setData(shown.geojson);
    else map.addSource(FLIGHT_TRACK_SOURCE, { type: 'geojson', data: shown.geojson });
    const line = ['==', ['geometry-type'], 'LineString'];
    const layout = { 'line-cap': 'round', 'line-join': 'round' };
    if (!map.getLayer(FLIGHT_TRACK_LAYERS.casing)) {
      map.addLayer({ id: FLIGHT_TRACK_LAYERS.casing, type: 'line', source: FLIGHT_TRACK_SOURCE, filter: line, layout, paint: { 'line-color': '#000', 'line-width': 5.5, 'line-opacity': 0.8 } });
    }
    if (!map.getLayer(FLIGHT_TRACK_LAYERS.line)) {
      map.addLayer({ id: FLIGHT_TRACK_LAYERS.line, type: 'line', source: FLIGHT_TRACK_SOURCE, filter: line, layout, paint: { 'line-color': FLIGHT_TRACK_COLOR, 'line-width': 2.8, 'line-opacity': 0.95 } });
    }
    if (!map.getLayer(FLIGHT_TRACK_LAYERS.events)) {
      map.addLayer({
        id: FLIGHT_TRACK_LAYERS.events, type: 'circle', source: FLIGHT_TRACK_SOURCE, filter: ['==', ['geometry-type'], 'Point'],
        paint: {
          'circle-radius': 5, 'circle-color': ['case', ['==', ['get', 'kind'], 'takeoff'], '#39ff14',
            ['==', ['get', 'kind'], 'alert'], ['match', ['get', 'level'], 'warning', '#ff3b30', 'caution', '#ffb020', '#4da3ff'], '#ffffff'],
          'circle-stroke-color': '#000', 'circle-stroke-width': 1.5,
        },
      });
    }
  } catch {
    // style pas prêt : nouvel essai au prochain « style.load »
  }
}

function removeLayers() {
  const map = glMap();
  if (!map) return;
  for (const id of [FLIGHT_TRACK_LAYERS.events, FLIGHT_TRACK_LAYERS.line, FLIGHT_TRACK_LAYERS.casing]) {
    try { if (map.getLayer(id)) map.removeLayer(id); } catch { /* style en rechargement */ }
  }
  try { if (map.getSource(FLIGHT_TRACK_SOURCE)) map.removeSource(FLIGHT_TRACK_SOURCE); } catch { /* idem */ }
}

function profileHeight() {
  const raw = getComputedStyle(document.documentElement).getPropertyValue('--profile-height');
  const n = parseFloat(raw);
  return finite(n) ? n : DEFAULT_PROFILE_HEIGHT;
}

function fitTrack(track) {
  const map = glMap();
  const bounds = flightTrackBounds(track);
  if (!map || !bounds) return;
  const bottom = 60 + (document.body.classList.contains('profile-open') ? profileHeight() : 0);
  try {
    map.fitBounds(bounds, { animate: false, maxZoom: MAX_FIT_ZOOM, padding: { top: 110, left: 60, right: 60, bottom } });
  } catch {
    try { map.fitBounds(bounds, { animate: false, maxZoom: MAX_FIT_ZOOM, padding: 20 }); } catch { /* carte trop petite */ }
  }
}

function drawBanner() {
  const track = shown.track;
  if (!track) return;
  let banner = shown.banner;
  if (!banner) {
    banner = document.createElement('div');
    banner.className = 'flight-track-banner';
    banner.setAttribute('role', 'status');
    document.body.append(banner);
    shown.banner = banner;
  }
  const label = document.createElement('span');
  label.className = 'flight-track-banner-label';
  const bold = document.createElement('b');
  bold.textContent = t('tracks.replay.label');
  label.append(bold, document.createTextNode(` ${track.name ?? ''}`));
  const stats = document.createElement('span');
  stats.className = 'flight-track-banner-stats';
  const parts = [];
  if (finite(track.stats?.distanceNm)) parts.push(`${Math.round(track.stats.distanceNm)} NM`);
  if (finite(track.stats?.maxAltFt)) parts.push(`${t('tracks.replay.maxAlt')} ${Math.round(track.stats.maxAltFt)} ft`);
  stats.textContent = parts.join(' · ');
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'flight-track-banner-close';
  close.textContent = '×';
  close.title = t('tracks.replay.close');
  close.setAttribute('aria-label', t('tracks.replay.close'));
  close.addEventListener('click', () => hideFlightTrack());
  banner.replaceChildren(label, stats, close);
}

// Trace donnée au profil vertical (couche des fonctions), par l'événement que l'application relie
// au profil ; sans elle, le profil n'en sait rien.
async function profileTrack(track) {
  signalFlightTrackProfile(track);
}

const announce = () => document.dispatchEvent(new CustomEvent('skarvel:flight-track-display', { detail: { id: shownFlightTrackId() } }));

export function showFlightTrack(track) {
  if (!track?.points) return;
  shown.track = track;
  shown.geojson = flightTrackGeoJson(track);
  if (state.map && !shown.onStyle) {
    shown.onStyle = () => { if (shown.track) installLayers(); };
    state.map.on('style.load', shown.onStyle);
  }
  installLayers();
  fitTrack(track);
  drawBanner();
  profileTrack(track).catch((err) => console.warn('[vols] profil de la trace', err));
  announce();
}

export function hideFlightTrack() {
  if (!shown.track) return;
  shown.track = null;
  shown.geojson = null;
  if (state.map && shown.onStyle) state.map.off('style.load', shown.onStyle);
  shown.onStyle = null;
  removeLayers();
  shown.banner?.remove();
  shown.banner = null;
  profileTrack(null).catch((err) => console.warn('[vols] profil de la trace', err));
  announce();
}

let initialised = false;

export function initFlightTrackLayer() {
  if (initialised) return;
  initialised = true;
  document.addEventListener('skarvel:flight-mode-changed', (e) => {
    if (e?.detail?.active) hideFlightTrack();
  });
  document.addEventListener('skarvel:language-changed', () => drawBanner());
}
