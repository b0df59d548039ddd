// Points personnels du pilote : liste normalisée, stockage (base, ou clé locale
// « skarvel_user_waypoints » en mode navigateur), calque « Mes points », carte d'édition, et les
// deux recherches (point proche à l'écran pour l'aimant, point sous un point de route).
import { state } from '../state.js';
import { t } from '../i18n.js';
import { escapeHtml } from '../utils/html.js';
import { createLayerGroup, createMarker } from '../map/MapOverlays.js';
import { stopMapEvent } from '../map/MapEvents.js';
import { loadPrefs, savePrefs } from './PrefsManager.js';
import { dbDeleteUserWaypoint, dbGetUserWaypoints, dbPutUserWaypoint, hasNativeDb } from './DbClient.js';
import {
  USER_WAYPOINT_MATCH_METERS, USER_WAYPOINT_NAME_MAX, USER_WAYPOINT_SNAP_RADIUS_PX, formatCoords, nearestOnGround,
  nearestOnScreen, normalizeUserWaypoint as normalizeRecord,
} from '../model/userWaypointModel.js';

export { USER_WAYPOINT_SNAP_RADIUS_PX, USER_WAYPOINT_MATCH_METERS, formatCoords };
export const USER_WAYPOINTS_STORAGE_KEY = 'skarvel_user_waypoints';

const TRIANGLE_SVG = '<svg width="26" height="26" viewBox="0 0 26 26" aria-hidden="true">'
  + '<path d="M13 4.6 22 20.4H4Z" fill="rgba(6, 9, 16, 0.72)" stroke="#39ff14" stroke-width="1.8" stroke-linejoin="round"/>'
  + '<circle cx="13" cy="15.6" r="1.8" fill="#39ff14"/></svg>';

let waypoints = [];
let visible = true;
const markers = new Map();
let card = null;

export function normalizeUserWaypoint(input) {
  return normalizeRecord(input, { defaultName: () => t('waypoint.defaultName') });
}

const normalizeList = (list) => (Array.isArray(list) ? list.map(normalizeUserWaypoint).filter(Boolean) : []);
const copy = (w) => ({ ...w });

function readLocal() {
  try {
    const raw = globalThis.localStorage?.getItem(USER_WAYPOINTS_STORAGE_KEY);
    return raw ? normalizeList(JSON.parse(raw)) : [];
  } catch {
    return [];
  }
}

// Mode navigateur : la liste entière ; un stockage plein ou absent laisse le point en mémoire.
function writeLocal() {
  try {
    globalThis.localStorage?.setItem(USER_WAYPOINTS_STORAGE_KEY, JSON.stringify(waypoints));
  } catch {
    // le point reste en mémoire et sur la carte pour la vie de la page
  }
}

function storePut(w) {
  if (hasNativeDb()) return dbPutUserWaypoint(w);
  writeLocal();
  return Promise.resolve(null);
}

function storeDelete(id) {
  if (hasNativeDb()) return dbDeleteUserWaypoint(id);
  writeLocal();
  return Promise.resolve(null);
}

// ---------------------------------------------------------------------------
// Démarrage et rechargement

export async function initUserWaypoints() {
  waypoints = readLocal();
  if (hasNativeDb()) {
    try {
      const fromDb = normalizeList(await dbGetUserWaypoints());
      if (fromDb.length > 0) {
        waypoints = fromDb;
      } else if (waypoints.length > 0 && hasNativeDb()) {
        // Points d'une période en mode navigateur : ils rejoignent la base, donc le compte.
        await Promise.allSettled(waypoints.map((w) => dbPutUserWaypoint(w)));
      }
    } catch (err) {
      console.warn('[points personnels] lecture en base impossible:', err);
    }
  }
  try {
    visible = loadPrefs()?.userWaypointsVisible !== false;
    state.userWaypointsVisible = visible;
    renderUserWaypointLayer();
    refreshUserWaypointsControl();
  } catch (err) {
    console.warn('[points personnels] affichage impossible:', err);
  }
  return getUserWaypoints();
}

export async function reloadUserWaypointsFromDb() {
  if (!hasNativeDb()) return null;
  waypoints = normalizeList(await dbGetUserWaypoints());
  if (card && !waypoints.some((w) => w.id === card.id)) closeUserWaypointCard();
  renderUserWaypointLayer();
  return getUserWaypoints();
}

export function getUserWaypoints() {
  return waypoints.map(copy);
}

// ---------------------------------------------------------------------------
// Recherches

export function findUserWaypointNear(position, { radiusPx = USER_WAYPOINT_SNAP_RADIUS_PX } = {}) {
  const view = state.map;
  if (!view || typeof view.latLngToContainerPoint !== 'function') return null;
  return nearestOnScreen(waypoints, position, (p) => view.latLngToContainerPoint(p), radiusPx);
}

export function findUserWaypointAt(position, { maxMeters = USER_WAYPOINT_MATCH_METERS } = {}) {
  return nearestOnGround(waypoints, position, maxMeters);
}

// ---------------------------------------------------------------------------
// Modifications : liste et calque d'abord, stockage ensuite

export async function addUserWaypoint(input) {
  const w = normalizeUserWaypoint(input);
  if (!w) return null;
  waypoints.push(w);
  renderUserWaypointLayer();
  await storePut(w);
  return copy(w);
}

export async function updateUserWaypoint(id, patch = {}) {
  const index = waypoints.findIndex((w) => w.id === id);
  if (index < 0) return null;
  const current = waypoints[index];
  const next = normalizeUserWaypoint({ ...current, ...(patch && typeof patch === 'object' ? patch : {}), id: current.id, createdAt: current.createdAt, updatedAt: new Date().toISOString() });
  if (!next) return null;
  waypoints[index] = next;
  renderUserWaypointLayer();
  await storePut(next);
  return copy(next);
}

export async function deleteUserWaypoint(id) {
  const index = waypoints.findIndex((w) => w.id === id);
  if (index < 0) return false;
  waypoints.splice(index, 1);
  if (card?.id === id) closeUserWaypointCard();
  renderUserWaypointLayer();
  await storeDelete(id);
  return true;
}

// ---------------------------------------------------------------------------
// Visibilité

export function setUserWaypointsVisible(show, { persist = true } = {}) {
  visible = show !== false;
  state.userWaypointsVisible = visible;
  if (!visible) closeUserWaypointCard();
  renderUserWaypointLayer();
  refreshUserWaypointsControl();
  if (persist) savePrefs({ userWaypointsVisible: visible }).catch((err) => console.warn('[points personnels] préférence:', err));
}

export function toggleUserWaypointsVisible() {
  setUserWaypointsVisible(!visible);
}

export function refreshUserWaypointsControl() {
  if (typeof document === 'undefined') return;
  const box = document.getElementById('userWaypointsBtn');
  if (!box) return;
  box.checked = visible;
  box.title = t('waypoint.layer.title');
}

// ---------------------------------------------------------------------------
// Calque

export function renderUserWaypointLayer() {
  const view = state.map;
  if (!view) return;
  if (!state.userWaypointLayer) state.userWaypointLayer = createLayerGroup([]);
  const layer = state.userWaypointLayer;
  layer.clearLayers();
  markers.clear();
  if (!visible) {
    if (view.hasLayer(layer)) view.removeLayer(layer);
    return;
  }
  if (!view.hasLayer(layer)) layer.addTo(view);
  for (const w of waypoints) {
    const html = `${TRIANGLE_SVG}<span class="user-waypoint-label">${escapeHtml(w.name)}</span>`;
    const marker = createMarker(w, { icon: { className: 'user-waypoint-marker', html, iconSize: [26, 26], iconAnchor: [13, 20] } });
    marker.on('click', (e) => {
      stopMapEvent(e);
      openUserWaypointCard(w.id);
    });
    layer.addLayer(marker);
    markers.set(w.id, marker);
  }
}

// ---------------------------------------------------------------------------
// Carte d'édition

export function closeUserWaypointCard() {
  card?.element.remove();
  card = null;
}

export function openUserWaypointCard(id) {
  const w = waypoints.find((x) => x.id === id);
  const view = state.map;
  if (!w || !view || typeof document === 'undefined') return null;
  closeUserWaypointCard();
  const box = view.getContainer().getBoundingClientRect();
  const p = view.latLngToContainerPoint(w);
  const element = document.createElement('div');
  element.className = 'user-waypoint-card';
  element.style.left = `${Math.round(box.left + p.x)}px`;
  element.style.top = `${Math.round(box.top + p.y - 28)}px`;
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'user-waypoint-card-name';
  input.maxLength = USER_WAYPOINT_NAME_MAX;
  input.value = w.name;
  input.setAttribute('aria-label', t('waypoint.nameAria'));
  const coords = document.createElement('div');
  coords.className = 'user-waypoint-card-coords';
  coords.textContent = formatCoords(w);
  const actions = document.createElement('div');
  actions.className = 'user-waypoint-card-actions';
  for (const [action, key] of [['delete', 'waypoint.delete'], ['close', 'waypoint.close']]) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'btn';
    b.dataset.waypointAction = action;
    b.textContent = t(key);
    actions.append(b);
  }
  element.append(input, coords, actions);
  input.addEventListener('change', () => {
    updateUserWaypoint(id, { name: input.value }).catch((err) => console.warn('[points personnels] renommage:', err));
  });
  actions.addEventListener('click', (ev) => {
    const action = ev.target?.closest?.('[data-waypoint-action]')?.dataset.waypointAction;
    if (action === 'delete') deleteUserWaypoint(id).catch((err) => console.warn('[points personnels] suppression:', err));
    else if (action === 'close') closeUserWaypointCard();
  });
  document.body.append(element);
  card = { id, element };
  input.focus();
  input.select();
  return element;
}
