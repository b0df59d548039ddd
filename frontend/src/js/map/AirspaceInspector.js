// Inspecteur d'espaces aériens (Z-RAY) : mode, sondage du menu contextuel, clic d'inspection,
// panneau flottant, panneau de détail, surbrillance et cadrage de la carte.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { escapeHtml as esc } from '../utils/html.js';
import { makePanelDraggable } from '../ui/PanelDrag.js';
import { createMarker } from './MapOverlays.js';
import { neighbourFn, NEIGHBOURS } from './neighbours.js';
import { overlay as Overlay, inspectorClicks } from './overlayServices.js';
import { airspacesAtPoint } from './PointQueries.js';
import { isPointerOnAirspaceCard } from './AirspacePressCards.js';
import {
  airspaceKey, airspaceColorVars, inspectorBodyHtml, inspectorProfileHtml, inspectorDetailHtml, detailPlacement,
} from './AirspaceInspectorContent.js';

const AIRPORT_REACH_PX = 36;
const MENU_SUPPRESS_MS = 400;
const PROFILE_HEIGHT_FALLBACK = 258;

const INTERACTIVE_SELECTOR = ['header', '.panel', '#ann-tb', '#ann-nav-form', '#airspaceInspectorPanel', '#airportInfoPanel', '.route-waypoint-touch-handle', 'button', 'input', 'select', 'textarea', 'a'].join(', ');
const HANDLE_SELECTOR = '.route-waypoint-touch-handle';
const RETICLE_SVG = (() => {
  const d = ['M4 10 V4 H10', 'M20 4 H26 V10', 'M26 20 V26 H20', 'M10 26 H4 V20', 'M15 10 V12.5', 'M15 17.5 V20', 'M10 15 H12.5', 'M17.5 15 H20'];
  const g = (stroke, w, op) => `<g fill="none" stroke="${stroke}" stroke-width="${w}" stroke-linecap="round" stroke-linejoin="round"${op ? ` opacity="${op}"` : ''}>${d.map((x) => `<path d="${x}"/>`).join('')}</g>`;
  return `<svg width="30" height="30" viewBox="0 0 30 30" xmlns="http://www.w3.org/2000/svg">${g('#0a1622', 4, 0.55)}${g('#00c8ff', 2)}</svg>`;
})();

const Z = {
  active: false, request: 0, panel: null, slot: null, body: null, reticle: null, detail: null,
  result: null, aspView: [], aptView: [], selection: new Set(), selectedOnly: false, detailKey: null,
};

const now = () => Date.now();

// --- Gestes ---

function interactiveTarget(target, allowHandle) {
  if (!target || typeof target.closest !== 'function') return false;
  const hit = target.closest(INTERACTIVE_SELECTOR);
  if (!hit) return false;
  if (allowHandle && hit.matches?.(HANDLE_SELECTOR) && !target.closest(INTERACTIVE_SELECTOR.replace(`${HANDLE_SELECTOR}, `, ''))) return false;
  return true;
}

export function isBareMapGesture(event, { allowWaypointHandle = true } = {}) {
  const target = event?.target;
  if (!allowWaypointHandle && target?.closest?.(HANDLE_SELECTOR)) return false;
  if (interactiveTarget(target, allowWaypointHandle)) return false;
  if (state.drawingMode) return false;
  if (isPointerOnAirspaceCard(event)) return false;
  return true;
}

export function mapEventClientPoint(event) {
  const touch = event?.touches?.[0] ?? event?.changedTouches?.[0];
  const src = touch ?? event;
  return { x: src?.clientX, y: src?.clientY };
}

export function clientPointToLatLng(point) {
  const view = state.map;
  if (!view || !point) return null;
  const rect = view.getContainer().getBoundingClientRect();
  try {
    return view.containerPointToLatLng({ x: point.x - rect.left, y: point.y - rect.top });
  } catch {
    return null;
  }
}

// Aérodromes de la vue élargie à moins de 36 px du point écran, plus proches d'abord.
function airportsNear(features, point, project, reach = AIRPORT_REACH_PX) {
  const out = [];
  for (const feature of features ?? []) {
    const c = feature?.geometry?.coordinates;
    if (!Array.isArray(c) || c.length < 2) continue;
    const p = project({ lat: c[1], lng: c[0] });
    const d = Math.hypot(p.x - point.x, p.y - point.y);
    if (d <= reach) out.push({ feature, distancePx: d });
  }
  return out.sort((a, b) => a.distancePx - b.distancePx);
}

function containerPoint(clientPoint) {
  const rect = state.map.getContainer().getBoundingClientRect();
  return { x: clientPoint.x - rect.left, y: clientPoint.y - rect.top };
}

const projector = () => (p) => state.map.latLngToContainerPoint(p);

export async function probeMapContextAt(point) {
  const latlng = clientPointToLatLng(point);
  if (!latlng) return { latlng: null, airport: null, airspaces: [] };
  const airportProbe = (async () => {
    try {
      const fc = await Overlay.getDataset('apt');
      return airportsNear(Overlay.paddedViewFeatures(fc), containerPoint(point), projector())[0]?.feature ?? null;
    } catch (err) {
      console.warn('Z-RAY — sondage aérodromes indisponible:', err);
      return null;
    }
  })();
  const airspaceProbe = (async () => {
    try {
      const fc = await Overlay.getDataset('asp');
      return airspacesAtPoint(latlng, Overlay.paddedViewFeatures(fc), { respectFilters: false });
    } catch (err) {
      console.warn('Z-RAY — sondage espaces aériens indisponible:', err);
      return [];
    }
  })();
  const [airport, airspaces] = await Promise.all([airportProbe, airspaceProbe]);
  return { latlng, airport, airspaces };
}

// --- Mode ---

function syncButton() {
  const btn = document.getElementById('airspaceInspectorBtn');
  if (!btn) return;
  btn.classList.toggle('active', Z.active);
  btn.setAttribute('aria-pressed', Z.active ? 'true' : 'false');
}

export function setAirspaceInspectorMode(active) {
  const on = Boolean(active);
  if (on === Z.active) {
    syncButton();
    return;
  }
  Z.active = on;
  syncButton();
  const container = state.map?.getContainer?.();
  container?.classList.toggle('airspace-inspector-mode-cursor', on);
  if (on) {
    container?.addEventListener('click', onMapClick, true);
    document.addEventListener('keydown', onKeydown);
  } else {
    container?.removeEventListener('click', onMapClick, true);
    document.removeEventListener('keydown', onKeydown);
    closeAirspaceInspector();
  }
}

export const toggleAirspaceInspectorMode = () => setAirspaceInspectorMode(!Z.active);


function onMapClick(event) {
  if (!Z.active || now() < inspectorClicks.suppressedUntil) return;
  if (interactiveTarget(event.target, false)) return;
  event.preventDefault();
  event.stopPropagation();
  const point = mapEventClientPoint(event);
  const latlng = clientPointToLatLng(point);
  if (latlng) inspectPoint(latlng, point);
}

function onKeydown(event) {
  if (event.key !== 'Escape') return;
  if (Z.active || Z.panel) event.preventDefault();
  if (Z.active) setAirspaceInspectorMode(false);
  else closeAirspaceInspector();
}

export function openAirspaceInspectorAt(latlng, point) {
  if (!latlng) return;
  inspectorClicks.suppressedUntil = now() + MENU_SUPPRESS_MS;
  setAirspaceInspectorMode(true);
  inspectPoint(latlng, point);
}

// --- Inspection ---

async function inspectPoint(latlng, clientPoint) {
  const request = ++Z.request;
  const [asp, apt] = await Promise.allSettled([Overlay.getDataset('asp'), Overlay.getDataset('apt')]);
  if (request !== Z.request) return;
  const errors = [];
  let airspaces = [];
  let airports = [];
  if (asp.status === 'fulfilled' && asp.value) {
    Z.aspView = Overlay.paddedViewFeatures(asp.value);
    airspaces = airspacesAtPoint(latlng, Z.aspView, { respectFilters: false });
  } else {
    errors.push('Espaces aériens indisponibles');
    console.warn('Inspecteur airspace — espaces aériens indisponibles:', asp.reason);
  }
  if (apt.status === 'fulfilled' && apt.value) {
    Z.aptView = Overlay.paddedViewFeatures(apt.value);
    if (clientPoint && Number.isFinite(clientPoint.x)) airports = airportsNear(Z.aptView, containerPoint(clientPoint), projector());
  } else {
    errors.push('Aéroports indisponibles');
    console.warn('Inspecteur airspace — aéroports indisponibles:', apt.reason);
  }
  if (Z.panel) {
    Z.selection.clear();
    Z.selectedOnly = false;
    Z.detailKey = null;
    Z.reticle?.setLatLng?.(latlng);
    refresh({ latlng, clientPoint, airspaces, airports, errors });
  } else {
    buildPanel({ latlng, clientPoint, airspaces, airports, errors });
  }
}

function buildPanel(result) {
  closeAirspaceInspector();
  const panel = document.createElement('aside');
  panel.id = 'airspaceInspectorPanel';
  panel.setAttribute('aria-label', t('airport.inspector.aria'));
  panel.innerHTML = `<div class="zray-head zray-head-panel"><div class="zray-panel-title">${esc(t('airport.inspector.airspaces'))}</div>`
    + `<button type="button" class="airport-panel-close zray-close" title="${esc(t('airport.close'))}" aria-label="${esc(t('airport.close'))}">×</button></div>`
    + '<div class="airspace-inspector-layout"><div class="airspace-inspector-profile-slot"></div><div class="airspace-inspector-body"></div></div>';
  document.body.appendChild(panel);
  Z.panel = panel;
  Z.slot = panel.querySelector('.airspace-inspector-profile-slot');
  Z.body = panel.querySelector('.airspace-inspector-body');
  panel.querySelector('.zray-head .zray-close').addEventListener('click', (e) => {
    e.preventDefault();
    e.stopPropagation();
    setAirspaceInspectorMode(false);
    closeAirspaceInspector();
  });
  makePanelDraggable(panel, '.zray-head');
  panel.addEventListener('pointermove', () => {
    if (panel.classList.contains('panel-dragging')) placeDetail();
  });
  Z.reticle = createMarker(result.latlng, {
    interactive: false,
    icon: { className: 'airspace-inspector-reticle', html: RETICLE_SVG, iconSize: [30, 30], iconAnchor: [15, 15] },
  });
  if (state.map) Z.reticle.addTo(state.map);
  refresh(result);
  document.addEventListener('keydown', onKeydown);
}

function view() {
  return { selection: Z.selection, selectedOnly: Z.selectedOnly, detailKey: Z.detailKey };
}

function refresh(result) {
  const prev = Z.result;
  Z.result = { ...result, clientPoint: result.clientPoint ?? prev?.clientPoint ?? null };
  if (!Z.panel) return;
  Z.body.innerHTML = inspectorBodyHtml(Z.result, view());
  Z.slot.innerHTML = inspectorProfileHtml(Z.result.airspaces, view());
  bindHandlers();
  renderDetail();
  syncHighlight();
}

function bindHandlers() {
  Z.body.querySelectorAll('[data-inspector-airport]').forEach((btn) => {
    btn.addEventListener('click', async (e) => {
      e.preventDefault();
      e.stopPropagation();
      const a = Z.result?.airports?.[Number(btn.getAttribute('data-inspector-airport'))];
      const open = await neighbourFn(NEIGHBOURS.airportPanel, 'openAirportInfoPanel');
      if (a && open) open(a.feature);
    });
  });
  const byIndex = (el) => Z.result?.airspaces?.[Number(el.getAttribute('data-inspector-airspace'))];
  const byKey = (el) => Z.result?.airspaces?.find((f) => airspaceKey(f) === el.getAttribute('data-inspector-airspace-key'));
  Z.body.querySelectorAll('[data-inspector-airspace]').forEach((el) => bindAirspace(el, () => byIndex(el)));
  Z.slot.querySelectorAll('[data-inspector-airspace-key]').forEach((el) => bindAirspace(el, () => byKey(el)));
}

function bindAirspace(el, feature) {
  const stop = (e) => {
    e.preventDefault();
    e.stopPropagation();
  };
  el.addEventListener('click', (e) => {
    stop(e);
    if (e.detail > 1) return;
    const f = feature();
    if (f) toggleDetail(f);
  });
  el.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    stop(e);
    const f = feature();
    if (f) toggleDetail(f);
  });
  el.addEventListener('dblclick', (e) => {
    stop(e);
    const f = feature();
    if (!f) return;
    Z.selection.add(airspaceKey(f));
    Z.selectedOnly = true;
    refresh(Z.result);
  });
}

function toggleDetail(feature) {
  const key = airspaceKey(feature);
  if (Z.detailKey !== key) {
    Z.detailKey = key;
    Z.selection = new Set([key]);
    refresh(Z.result);
    frameAirspace(feature);
  } else {
    Z.detailKey = null;
    Z.selection.delete(key);
    if (!Z.selection.size) Z.selectedOnly = false;
    refresh(Z.result);
  }
}

function renderDetail() {
  const feature = Z.detailKey ? Z.result?.airspaces?.find((f) => airspaceKey(f) === Z.detailKey) : null;
  if (!feature) {
    Z.detail?.remove();
    Z.detail = null;
    return;
  }
  if (!Z.detail) {
    Z.detail = document.createElement('aside');
    Z.detail.id = 'airspaceInspectorDetail';
    Z.detail.setAttribute('aria-label', t('airport.inspector.detail'));
    document.body.appendChild(Z.detail);
  }
  Z.detail.setAttribute('style', airspaceColorVars(feature));
  Z.detail.innerHTML = inspectorDetailHtml(feature);
  Z.detail.querySelector('.zray-close')?.addEventListener('click', (e) => {
    e.preventDefault();
    e.stopPropagation();
    toggleDetail(feature);
  });
  placeDetail();
}

function placeDetail() {
  if (!Z.detail || !Z.panel) return;
  const r = Z.panel.getBoundingClientRect();
  const pos = detailPlacement(r, Z.detail.getBoundingClientRect().width, window.innerWidth);
  Object.assign(Z.detail.style, { left: `${pos.left}px`, top: `${pos.top}px`, maxHeight: `${pos.maxHeight}px` });
}

function syncHighlight() {
  const features = (Z.result?.airspaces ?? []).filter((f) => Z.selection.has(airspaceKey(f))).map((f) => ({ type: 'Feature', geometry: f.geometry, properties: {} }));
  Overlay.rendererSetSource('airspace-highlight', { type: 'FeatureCollection', features });
}

// Marges de cadrage : panneaux couverts, profil vertical ouvert, repli à 20 px.
function framingPadding(rects, windowSize, profileHeight) {
  const covered = rects.filter((r) => r && r.width > 0);
  const mid = windowSize.width / 2;
  const onLeft = covered.length > 0 && covered.every((r) => r.left + r.width / 2 < mid);
  const leftExtra = onLeft ? Math.max(...covered.map((r) => r.right)) : 0;
  const rightExtra = !onLeft && covered.length ? Math.max(...covered.map((r) => windowSize.width - r.left)) : 0;
  const pad = { top: 80, bottom: 40 + profileHeight, left: 40 + leftExtra, right: 40 + rightExtra };
  if (pad.left + pad.right >= 0.8 * windowSize.width || pad.top + pad.bottom >= 0.8 * windowSize.height) return 20;
  return pad;
}

function frameAirspace(feature) {
  const map = state.map?.getMaplibreMap?.();
  const b = feature._bbox;
  if (!map || typeof map.fitBounds !== 'function' || !b) return;
  let profile = 0;
  if (document.body.classList.contains('profile-open')) {
    const v = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--profile-height'));
    profile = Number.isFinite(v) ? v : PROFILE_HEIGHT_FALLBACK;
  }
  const rects = [Z.panel, Z.detail].filter(Boolean).map((el) => el.getBoundingClientRect());
  const padding = framingPadding(rects, { width: window.innerWidth, height: window.innerHeight }, profile);
  const bounds = [[b.minLng, b.minLat], [b.maxLng, b.maxLat]];
  try {
    map.fitBounds(bounds, { padding, maxZoom: 12, duration: 600 });
  } catch {
    map.fitBounds(bounds, { padding: 20, maxZoom: 12, duration: 600 });
  }
}

function closeAirspaceInspector() {
  Z.panel?.remove();
  Z.detail?.remove();
  Z.reticle?.remove?.();
  Z.panel = Z.slot = Z.body = Z.detail = Z.reticle = null;
  Z.aspView = [];
  Z.aptView = [];
  Z.result = null;
  Z.selection = new Set();
  Z.selectedOnly = false;
  Z.detailKey = null;
  Overlay.rendererSetSource('airspace-highlight', { type: 'FeatureCollection', features: [] });
  if (!Z.active) document.removeEventListener('keydown', onKeydown);
}
