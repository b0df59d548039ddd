// Interrupteur des panneaux flottants : un seul panneau ouvert à la fois, boutons bascule
// synchronisés, fermeture par un appui extérieur, verrouillage de la préparation en vol.
import { parseActionSpec } from './DeclarativeActions.js';

const DISMISSIBLE_PANELS = Object.freeze(['dataPanel', 'savePanel', 'settingsPanel', 'aircraftPanel', 'tracksPanel']);
const FLIGHT_LOCKED_PANELS = Object.freeze([
  'overlayPanel', 'savePanel', 'aircraftPanel', 'settingsPanel', 'dataPanel', 'tracksPanel',
]);
const TOGGLE_BUTTON_SELECTOR = '.icon-btn, .panel-toggle-btn, .skarvel-layer-tab';
const FLIGHT_ACTIVE_CLASS = 'mobile-flight-active';

// Le bouton nomme-t-il ce panneau, par son action déclarée ou par aria-controls ?
export function buttonNamesPanel(actionSpec, ariaControls, panelId) {
  if (ariaControls === panelId) return true;
  const parsed = parseActionSpec(actionSpec);
  return Boolean(parsed && parsed.name === 'togglePanel' && parsed.args[0] === panelId);
}

export function isFlightLocked(panelId, flightActive) {
  return Boolean(flightActive) && FLIGHT_LOCKED_PANELS.includes(panelId);
}

const isFlightActive = () => document.documentElement.classList.contains(FLIGHT_ACTIVE_CLASS);

function toggleButtons() {
  return Array.from(document.querySelectorAll(TOGGLE_BUTTON_SELECTOR));
}

function panelToggleButtons(panelId) {
  return toggleButtons().filter((btn) =>
    buttonNamesPanel(btn.getAttribute('data-action'), btn.getAttribute('aria-controls'), panelId),
  );
}

function setButtonState(btn, open) {
  btn.classList.toggle('active', open);
  if (btn.hasAttribute('aria-expanded')) btn.setAttribute('aria-expanded', open ? 'true' : 'false');
}

export function togglePanel(panelId, btnId) {
  const panel = document.getElementById(panelId);
  const btn = document.getElementById(btnId);
  if (!panel || !btn) return;
  if (isFlightLocked(panelId, isFlightActive())) return;
  for (const other of document.querySelectorAll('.panel')) {
    if (other !== panel) other.classList.remove('open');
  }
  for (const other of toggleButtons()) {
    if (other !== btn) setButtonState(other, false);
  }
  const open = panel.classList.toggle('open');
  setButtonState(btn, open);
}

export function closePanel(panelId) {
  const panel = document.getElementById(panelId);
  if (!panel || !panel.classList.contains('open')) return;
  panel.classList.remove('open');
  for (const btn of panelToggleButtons(panelId)) setButtonState(btn, false);
}

export function closeFlightLockedPanels() {
  for (const id of FLIGHT_LOCKED_PANELS) closePanel(id);
}

// Appui extérieur, en phase de capture : avant la carte et avant le clic du bouton.
function onOutsidePress(ev) {
  const target = ev.target instanceof Node ? ev.target : null;
  if (!target) return;
  const element = target instanceof Element ? target : target.parentElement;
  if (element && element.closest('dialog[open]')) return;
  for (const id of DISMISSIBLE_PANELS) {
    const panel = document.getElementById(id);
    if (!panel || !panel.classList.contains('open') || panel.hasAttribute('data-busy')) continue;
    if (panel.contains(target)) continue;
    if (panelToggleButtons(id).some((btn) => btn.contains(target))) continue;
    closePanel(id);
  }
}

if (typeof document !== 'undefined' && typeof document.addEventListener === 'function') {
  document.addEventListener('pointerdown', onOutsidePress, true);
}
