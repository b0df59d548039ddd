// Habillage tactile (iOS, Android) : panneaux en feuilles basses fermées d'un glissé vers le bas,
// tiroir des outils de préparation ouvert par un onglet du bord droit, feuille de recherche.
// Sur le bureau, rien de ce module ne s'active : initMobileUi rend null aussitôt.
import { t } from '../i18n.js';
import { state } from '../state.js';
import { markMobilePlatform } from './MobilePlatform.js';
import { buttonNamesPanel } from './PanelManager.js';
import { signalOverlayPanelToggle, signalRouteRedraw } from '../utils/events.js';

export const SHEET_PANELS = Object.freeze([
  'savePanel', 'settingsPanel', 'aircraftPanel', 'dataPanel', 'tracksPanel', 'overlayPanel',
  'issueReportPanel', 'zoomTuningPanel', 'appUpdatePanel', 'appUpdateDonePanel',
]);
export const SHEET_CLOSE_DISTANCE_PX = 90;
export const SHEET_CLOSE_VELOCITY_PX_MS = 0.6;
export const SHEET_QUICK_MIN_PX = 30;
export const SHEET_DRAG_START_PX = 10;
export const TAP_TOLERANCE_PX = 14;
const CANCEL_UP_PX = 4;
const SETTLE_MS = 200;
const SEARCH_FOCUS_DELAY_MS = 40;

// Tuiles du tiroir, dans l'ordre.
export const DRAWER_TILES = Object.freeze([
  Object.freeze({ id: 'mobileLayersBtn', labelKey: 'mobile.menu.layers', icon: '<path d="M12 3l9 4.5-9 4.5-9-4.5z"/><path d="M3 12l9 4.5 9-4.5"/><path d="M3 16.5L12 21l9-4.5"/>' }),
  Object.freeze({ id: 'mobileNavBtn', labelKey: 'mobile.menu.nav', icon: '<path d="M4 4h12l4 4v12H4z"/><path d="M8 4v5h8V4M8 20v-6h8v6"/>' }),
  Object.freeze({ id: 'mobileKneeboardBtn', labelKey: 'mobile.menu.kneeboard', icon: '<path d="M6 3h12v18H6z"/><path d="M9 8h6M9 12h6M9 16h4"/>' }),
  Object.freeze({ id: 'mobileProfileBtn', labelKey: 'mobile.menu.profile', icon: '<path d="M3 19l5-8 4 4 4-7 5 11z"/>', pressed: true }),
  Object.freeze({ id: 'mobileFlightBtn', labelKey: 'mobile.menu.flight', icon: '<path d="M12 2l2 8 8 3-8 2-2 7-2-7-8-2 8-3z"/>', pressed: true }),
  Object.freeze({ id: 'mobileSearchBtn', labelKey: 'mobile.menu.search', icon: '<circle cx="10.5" cy="10.5" r="6"/><path d="M15 15l6 6"/>' }),
  Object.freeze({ id: 'mobileTracksBtn', labelKey: 'mobile.menu.tracks', icon: '<path d="M4 18c4-10 8 2 16-10"/><circle cx="4" cy="18" r="1.5"/><circle cx="20" cy="8" r="1.5"/>' }),
  Object.freeze({ id: 'mobileSettingsBtn', labelKey: 'mobile.menu.settings', icon: '<circle cx="12" cy="12" r="3"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1"/>' }),
  Object.freeze({ id: 'drawBtn', labelKey: 'mobile.menu.edit', icon: '<path d="M4 20l4-1 11-11-3-3L5 16z"/><path d="M14 7l3 3"/>', pressed: true }),
]);

// Issue d'un glissé vers le bas relâché : fermer à 90 px, ou dès 30 px à 0,6 px/ms.
export function sheetSwipeOutcome(offsetPx, elapsedMs) {
  if (offsetPx >= SHEET_CLOSE_DISTANCE_PX) return 'close';
  const speed = elapsedMs > 0 ? offsetPx / elapsedMs : 0;
  if (offsetPx >= SHEET_QUICK_MIN_PX && speed >= SHEET_CLOSE_VELOCITY_PX_MS) return 'close';
  return 'settle';
}

// Suivi d'un geste : 'cancel' (vers le haut ou trop de côté), 'drag' après 10 px vers le bas,
// sinon 'pending'.
export function sheetGestureStep(dx, dy) {
  if (dy < -CANCEL_UP_PX) return 'cancel';
  if (Math.abs(dx) > Math.abs(dy) && Math.abs(dx) > CANCEL_UP_PX) return 'cancel';
  if (dy >= SHEET_DRAG_START_PX) return 'drag';
  return 'pending';
}

const $ = (id) => document.getElementById(id);
const root = () => document.documentElement;
const TEXT_ENTRY = 'input, textarea, select, [contenteditable="true"], [contenteditable=""]';


function redrawRoute() {
  signalRouteRedraw();
}

// ---------------------------------------------------------------------------
// Feuilles

function clearToggleButtons(panelId) {
  for (const btn of document.querySelectorAll('[data-action], [aria-controls]')) {
    if (!buttonNamesPanel(btn.getAttribute('data-action'), btn.getAttribute('aria-controls'), panelId)) continue;
    btn.classList.remove('active');
    if (btn.hasAttribute('aria-expanded')) btn.setAttribute('aria-expanded', 'false');
  }
}

function closeSheet(panel) {
  panel.classList.remove('open');
  clearToggleButtons(panel.id);
}

function closeDrawer() {
  const drawer = $('mobilePrepMenu');
  if (!drawer || !drawer.classList.contains('open')) return;
  drawer.classList.remove('open');
  drawer.setAttribute('aria-hidden', 'true');
  root().classList.remove('mobile-prep-menu-open');
  $('mobilePrepLauncher')?.setAttribute('aria-expanded', 'false');
}

function closeSearchSheet() {
  root().classList.remove('mobile-search-open');
  $('mobileSearchSheet')?.classList.remove('open');
}

export function closeAllSheets() {
  for (const panel of document.querySelectorAll('.panel.open')) panel.classList.remove('open');
  for (const btn of document.querySelectorAll('.icon-btn.active, .panel-toggle-btn.active, .skarvel-layer-tab.active')) {
    btn.classList.remove('active');
    if (btn.hasAttribute('aria-expanded')) btn.setAttribute('aria-expanded', 'false');
  }
  document.querySelector('.map-source-menu')?.classList.remove('open');
  closeDrawer();
  closeSearchSheet();
}

function installBackdrop(panels) {
  const backdrop = document.createElement('div');
  backdrop.id = 'mobileSheetBackdrop';
  backdrop.className = 'mobile-sheet-backdrop';
  document.body.appendChild(backdrop);
  const update = () => backdrop.classList.toggle('show', panels.some((p) => p.classList.contains('open')));
  const observer = new MutationObserver(update);
  for (const panel of panels) observer.observe(panel, { attributes: true, attributeFilter: ['class'] });
  backdrop.addEventListener('click', () => closeAllSheets());
  update();
}

// Glissé vers le bas d'une feuille ou du tiroir : le geste démarre sur la poignée, ou ailleurs
// hors champ de saisie quand l'élément le permet.
function installSwipe(el, { handleSelector, allowStart, onClose }) {
  let gesture = null;
  let swallowClick = false;

  el.addEventListener('pointerdown', (ev) => {
    if (ev.pointerType === 'mouse' && ev.button !== 0) return;
    const target = ev.target instanceof Element ? ev.target : null;
    if (!target) return;
    const onHandle = Boolean(target.closest(handleSelector));
    if (!onHandle && (target.closest(TEXT_ENTRY) || !allowStart(target))) return;
    gesture = { id: ev.pointerId, x: ev.clientX, y: ev.clientY, t: performance.now(), dragging: false, offset: 0 };
  });
  el.addEventListener('pointermove', (ev) => {
    if (!gesture || ev.pointerId !== gesture.id) return;
    const dx = ev.clientX - gesture.x;
    const dy = ev.clientY - gesture.y;
    if (!gesture.dragging) {
      const step = sheetGestureStep(dx, dy);
      if (step === 'cancel') {
        gesture = null;
        return;
      }
      if (step !== 'drag') return;
      gesture.dragging = true;
      el.classList.add('sheet-dragging');
      try {
        el.setPointerCapture(ev.pointerId);
      } catch {
        // capture refusée : le geste continue sans elle
      }
    }
    gesture.offset = Math.max(0, dy);
    el.style.setProperty('--sheet-drag', `${gesture.offset}px`);
    ev.preventDefault();
  });
  const end = (ev) => {
    if (!gesture || ev.pointerId !== gesture.id) return;
    const g = gesture;
    gesture = null;
    if (!g.dragging) return;
    swallowClick = true;
    el.classList.remove('sheet-dragging');
    const outcome = sheetSwipeOutcome(g.offset, performance.now() - g.t);
    el.classList.add('sheet-settling');
    el.style.setProperty('--sheet-drag', '0px');
    if (outcome === 'close') onClose();
    setTimeout(() => el.classList.remove('sheet-settling'), SETTLE_MS);
  };
  el.addEventListener('pointerup', end);
  el.addEventListener('pointercancel', end);
  // Le clic de compatibilité qui suit un glissé ne coche jamais rien.
  el.addEventListener('click', (ev) => {
    if (!swallowClick) return;
    swallowClick = false;
    ev.preventDefault();
    ev.stopPropagation();
  }, true);
}

function installSheets(panels) {
  for (const panel of panels) {
    if (panel.parentElement !== document.body) document.body.appendChild(panel);
    if (!panel.querySelector(':scope > .mobile-sheet-grab')) {
      const grab = document.createElement('div');
      grab.className = 'mobile-sheet-grab';
      grab.setAttribute('aria-hidden', 'true');
      panel.prepend(grab);
    }
    installSwipe(panel, {
      handleSelector: '.mobile-sheet-grab',
      allowStart: () => panel.scrollTop <= 0,
      onClose: () => closeSheet(panel),
    });
  }
}

// ---------------------------------------------------------------------------
// Tiroir et lanceur

// Un toucher unique qui finit à moins de 14 px de son départ déclenche le clic du bouton (la vue
// web peut supprimer le clic natif après une mise à jour du contenu en mode vol).
function installDirectTouch(btn) {
  let start = null;
  btn.addEventListener('touchstart', (ev) => {
    start = ev.touches.length === 1 ? { x: ev.touches[0].clientX, y: ev.touches[0].clientY } : null;
  }, { passive: true });
  btn.addEventListener('touchend', (ev) => {
    const s = start;
    start = null;
    if (!s || ev.changedTouches.length !== 1) return;
    const p = ev.changedTouches[0];
    if (Math.hypot(p.clientX - s.x, p.clientY - s.y) > TAP_TOLERANCE_PX) return;
    ev.preventDefault();
    btn.click();
  });
}

let overlayControlMoved = false;

function openDrawer() {
  closeAllSheets();
  if (!overlayControlMoved) {
    const control = document.querySelector('.skarvel-overlay-control');
    if (control) {
      document.body.appendChild(control);
      overlayControlMoved = true;
    }
  }
  const drawer = $('mobilePrepMenu');
  if (!drawer) return;
  drawer.classList.add('open');
  drawer.setAttribute('aria-hidden', 'false');
  root().classList.add('mobile-prep-menu-open');
  $('mobilePrepLauncher')?.setAttribute('aria-expanded', 'true');
}

function openSearchSheet() {
  if (root().classList.contains('mobile-flight-active')) return;
  const sheet = $('mobileSearchSheet');
  if (!sheet) return;
  root().classList.add('mobile-search-open');
  sheet.classList.add('open');
  setTimeout(() => $('globalSearchInput')?.focus(), SEARCH_FOCUS_DELAY_MS);
}

// Modules de l'édition de la route et du mode vol (couche des fonctions), chargés à la demande par
// les fonctions que l'application pose au démarrage ; sans elles, absents.
const features = { routeEdit: null, flightMode: null };

// `routeEdit()`, `flightMode()` → promesse de l'espace de noms du module, ou null.
export function provideMobileFeatures({ routeEdit, flightMode } = {}) {
  features.routeEdit = typeof routeEdit === 'function' ? routeEdit : null;
  features.flightMode = typeof flightMode === 'function' ? flightMode : null;
}

const featureModule = async (key) => (features[key] ? features[key]() : null);

async function toggleMobileFlight() {
  const edit = await featureModule('routeEdit');
  if (typeof edit?.setMobileFplEditMode === 'function') edit.setMobileFplEditMode(false);
  redrawRoute();
  const flight = await featureModule('flightMode');
  if (!flight || typeof flight.setFlightModeActive !== 'function') return;
  const active = typeof flight.isFlightModeActive === 'function' && flight.isFlightModeActive();
  await flight.setFlightModeActive(!active);
}

async function toggleMobileEdit() {
  const edit = await featureModule('routeEdit');
  if (typeof edit?.setMobileFplEditMode !== 'function') return;
  edit.setMobileFplEditMode(!state.mobileFplEditMode);
  redrawRoute();
}

const TILE_ACTIONS = {
  mobileLayersBtn: () => { signalOverlayPanelToggle(); },
  mobileNavBtn: () => $('saveBtn')?.click(),
  mobileKneeboardBtn: () => $('kneeboardBtn')?.click(),
  mobileProfileBtn: () => $('profileBtn')?.click(),
  mobileFlightBtn: () => toggleMobileFlight(),
  mobileSearchBtn: () => openSearchSheet(),
  mobileTracksBtn: () => $('tracksBtn')?.click(),
  mobileSettingsBtn: () => $('settingsBtn')?.click(),
  drawBtn: () => toggleMobileEdit(),
};

function renderLabels() {
  const drawer = $('mobilePrepMenu');
  drawer?.setAttribute('aria-label', t('mobile.menu.aria'));
  for (const tile of DRAWER_TILES) {
    const label = document.querySelector(`#${tile.id} .mobile-tile-label`);
    if (label) label.textContent = t(tile.labelKey);
  }
  const launcher = $('mobilePrepLauncher');
  if (launcher) {
    launcher.title = t('mobile.menu.open');
    launcher.setAttribute('aria-label', t('mobile.menu.open'));
  }
  $('mobileSearchSheet')?.setAttribute('aria-label', t('mobile.menu.search'));
}

function installDrawer() {
  const drawer = document.createElement('nav');
  drawer.id = 'mobilePrepMenu';
  drawer.className = 'mobile-prep-menu';
  drawer.setAttribute('aria-hidden', 'true');
  const handle = document.createElement('div');
  handle.className = 'mobile-prep-handle';
  handle.setAttribute('aria-hidden', 'true');
  drawer.appendChild(handle);
  const grid = document.createElement('div');
  grid.className = 'mobile-prep-grid';
  for (const tile of DRAWER_TILES) {
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.id = tile.id;
    btn.className = 'mobile-tile';
    if (tile.pressed) btn.setAttribute('aria-pressed', 'false');
    btn.innerHTML = `<svg viewBox="0 0 24 24" aria-hidden="true">${tile.icon}</svg><span class="mobile-tile-label"></span>`;
    btn.addEventListener('click', () => {
      closeDrawer();
      Promise.resolve()
        .then(() => TILE_ACTIONS[tile.id]())
        .catch((err) => console.error('[actions] tuile mobile :', tile.id, err));
    });
    installDirectTouch(btn);
    grid.appendChild(btn);
  }
  drawer.appendChild(grid);
  document.body.appendChild(drawer);
  installSwipe(drawer, {
    handleSelector: '.mobile-prep-handle',
    allowStart: (target) => !target.closest('button'),
    onClose: () => closeDrawer(),
  });

  const launcher = document.createElement('button');
  launcher.type = 'button';
  launcher.id = 'mobilePrepLauncher';
  launcher.className = 'mobile-prep-launcher sync-indicator';
  launcher.setAttribute('aria-controls', 'mobilePrepMenu');
  launcher.setAttribute('aria-expanded', 'false');
  launcher.addEventListener('click', () => {
    if (drawer.classList.contains('open')) closeDrawer();
    else openDrawer();
  });
  installDirectTouch(launcher);
  document.body.appendChild(launcher);
}

function installSearchSheet() {
  const sheet = document.createElement('div');
  sheet.id = 'mobileSearchSheet';
  sheet.className = 'mobile-search-sheet';
  sheet.setAttribute('role', 'dialog');
  const search = $('globalSearch');
  if (search) sheet.appendChild(search);
  document.body.appendChild(sheet);
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape' && root().classList.contains('mobile-search-open')) {
      ev.preventDefault();
      closeSearchSheet();
    }
  });
}

// Un toucher sur la carte, tiroir ouvert, ferme le tiroir et avale le clic qui suit ; le double
// toucher (dessin en édition de plan) ne zoome jamais la carte.
function installMapTapGuards() {
  const map = $('map');
  if (!map) return;
  let press = null;
  let swallowUntil = 0;
  map.addEventListener('pointerdown', (ev) => {
    press = { x: ev.clientX, y: ev.clientY };
  }, true);
  map.addEventListener('pointerup', (ev) => {
    const p = press;
    press = null;
    if (!p || !$('mobilePrepMenu')?.classList.contains('open')) return;
    if (Math.hypot(ev.clientX - p.x, ev.clientY - p.y) > TAP_TOLERANCE_PX) return;
    const target = ev.target instanceof Element ? ev.target : null;
    if (target?.closest('.route-wp-handle, .route-delete-marker')) return;
    closeDrawer();
    swallowUntil = performance.now() + 500;
  }, true);
  map.addEventListener('click', (ev) => {
    if (performance.now() > swallowUntil) return;
    swallowUntil = 0;
    ev.preventDefault();
    ev.stopPropagation();
  }, true);
  map.addEventListener('dblclick', (ev) => ev.stopPropagation(), true);
}

function install() {
  const panels = SHEET_PANELS.map((id) => $(id)).filter(Boolean);
  installSheets(panels);
  installBackdrop(panels);
  installSearchSheet();
  installDrawer();
  installMapTapGuards();
  renderLabels();
  document.addEventListener('skarvel:language-changed', renderLabels);
}

export function initMobileUi() {
  const platform = markMobilePlatform();
  if (!platform) return null;
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', install, { once: true });
  else install();
  return platform;
}
