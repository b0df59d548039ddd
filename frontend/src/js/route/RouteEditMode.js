// Gestes actifs de l'édition de route : sur ordinateur tout est permis ; sur mobile, seulement
// en mode « Édition FPL ». Position d'un point soulevé par le doigt pendant un glisser.
import { state } from '../state.js';

export const MOBILE_WAYPOINT_LIFT_PX = 72;
export const MOBILE_WAYPOINT_LIFT_DURATION_MS = 220;

export function isMobileUi() {
  return typeof document !== 'undefined' && document.documentElement.classList.contains('is-mobile');
}

const resolveMobile = (value) => (typeof value === 'boolean' ? value : isMobileUi());
const resolveEdit = (value) => (typeof value === 'boolean' ? value : state.mobileFplEditMode === true);

export function routeEditInteractionsEnabled(mobile, editMode) {
  if (!resolveMobile(mobile)) return true;
  return resolveEdit(editMode);
}

export function routePointCreationEnabled({ mobile, drawingMode, editMode } = {}) {
  const drawing = typeof drawingMode === 'boolean' ? drawingMode : state.drawingMode === true;
  if (drawing) return true;
  return resolveMobile(mobile) && resolveEdit(editMode);
}

export function routeBranchPointCreationEnabled({ mobile, editMode } = {}) {
  return resolveMobile(mobile) && resolveEdit(editMode);
}

// Le point monte en douceur (courbe p²(3 − 2p)) au-dessus du doigt pendant la durée de levée.
export function mobileWaypointDragPoint({
  origin, pointerStart, pointerCurrent, elapsedMs, liftPx = MOBILE_WAYPOINT_LIFT_PX,
  liftDurationMs = MOBILE_WAYPOINT_LIFT_DURATION_MS,
} = {}) {
  const rawDuration = Number(liftDurationMs);
  const duration = Math.max(1, Number.isFinite(rawDuration) ? rawDuration : 1);
  const elapsed = Number(elapsedMs);
  const p = Math.min(1, Math.max(0, (Number.isFinite(elapsed) ? elapsed : 0) / duration));
  const eased = p * p * (3 - 2 * p);
  const rawLift = Number(liftPx);
  const lift = Math.max(0, Number.isFinite(rawLift) ? rawLift : 0) * eased;
  return {
    x: origin.x + (pointerCurrent.x - pointerStart.x),
    y: origin.y + (pointerCurrent.y - pointerStart.y) - lift,
    lift,
  };
}

export function setMobileFplEditMode(enabled) {
  const on = enabled === true;
  state.mobileFplEditMode = on;
  if (!on) state.selectedRoutePointIndex = null;
  if (typeof document === 'undefined') return on;
  document.documentElement.classList.toggle('mobile-fpl-editing', on);
  const btn = document.getElementById('drawBtn');
  if (btn) {
    btn.classList.toggle('active', on);
    btn.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
  document.dispatchEvent(new CustomEvent('skarvel:fpl-edit-mode', { detail: { enabled: on } }));
  return on;
}
