// Commandes d'édition du plan vertical : sélection et suppression d'une contrainte, repérage
// sous le pointeur, glisser, création, saisie de l'altitude, touche Suppr, barre des
// performances (montée, descente, vitesse). Les gestes qui les appellent sont dans ProfileInteraction.
import { t } from '../i18n.js';
import { appPrompt, parseNumericInput } from '../ui/AppPrompt.js';
import { updateSelectedAircraftPerformanceFromInputs } from '../storage/AircraftManager.js';
import {
  upsertVerticalPlanConstraint, removeVerticalPlanConstraint, roundConstraintAltitudeFt,
  defaultConstraintAltitudeFt, isEndpointConstraintId, ALTERNATE_SEGMENT_ID,
} from './VerticalPlan.js';
import {
  CONSTRAINT_EQUALS_HEIGHT, CONSTRAINT_EQUALS_TOP_Y, CONSTRAINT_EQUALS_BOTTOM_Y, CONSTRAINT_EQUALS_HIT_WIDTH,
  CONSTRAINT_EQUALS_HIT_HEIGHT, CONSTRAINT_TOUCH_DRAG_THRESHOLD_PX, CONSTRAINT_HIT_PX, MARKER_HIT_PX,
  LEVEL_SEGMENT_HIT_PX, chartMapper, nearestOnPolyline,
} from './ProfileChart.js';
import { redrawAfterEdit, renderProfile, scheduleRender } from './ProfileRendering.js';
import {
  EPS, S, chartPoint, els, groundSpeedKt, metrics, plan, profileHooks, routeLengthNm,
} from './profileContext.js';
import { signalNavDirty, signalRouteRedraw } from '../utils/events.js';
import { clamp } from '../utils/math.js';

export function selectConstraint(id) {
  S.selectedId = id;
  if (S.profile && S.view) renderProfile(S.profile, { viewOnly: true, deferWeatherRaster: true });
}

export function deselect() {
  if (S.selectedId === null) return;
  S.selectedId = null;
  if (S.profile && S.view) renderProfile(S.profile, { viewOnly: true, deferWeatherRaster: true });
}

export function deleteSelected() {
  const id = S.selectedId;
  if (!id) return false;
  const p = plan();
  let removed = false;
  if (id === ALTERNATE_SEGMENT_ID) {
    removed = p.alternateConstraint !== null;
    p.alternateConstraint = null;
    signalNavDirty(true);
  } else {
    removed = removeVerticalPlanConstraint(p, id, routeLengthNm());
  }
  S.selectedId = null;
  redrawAfterEdit();
  return removed;
}

export function hitConstraint(p) {
  const { k, s } = metrics();
  let best = null;
  for (const h of S.handles) {
    for (const top of [CONSTRAINT_EQUALS_TOP_Y, CONSTRAINT_EQUALS_BOTTOM_Y]) {
      const cy = h.y + (top + CONSTRAINT_EQUALS_HEIGHT / 2) * s;
      const dxPx = (p.x - h.x) * k;
      const dy = p.y - cy;
      const inside = Math.abs(dxPx) <= (CONSTRAINT_EQUALS_HIT_WIDTH * s) / 2 && Math.abs(dy) <= (CONSTRAINT_EQUALS_HIT_HEIGHT * s) / 2;
      const dist = Math.hypot(dxPx, dy);
      if (inside && dist <= CONSTRAINT_HIT_PX * s && (!best || dist < best.dist)) best = { handle: h, dist };
    }
  }
  return best?.handle ?? null;
}

export function hitMarker(p) {
  const { k } = metrics();
  let best = null;
  for (const mh of S.markerHits) {
    const dist = Math.hypot((p.x - mh.x) * k, p.y - mh.y);
    if (dist <= MARKER_HIT_PX && (!best || dist < best.dist)) best = { mh, dist };
  }
  return best?.mh ?? null;
}

// Contrainte d'un repère : la sienne, sinon la plus proche à 0,05 NM (la dernière à égalité).
export function constraintOfMarker(marker) {
  const list = S.plan?.constraints ?? [];
  let found = list.find((c) => c.id === marker.constraintId);
  if (!found) {
    let bestGap = Infinity;
    for (const c of list) {
      const gap = Math.abs(c.distanceNm - marker.distanceNm);
      if (gap <= 0.05 && gap <= bestGap) {
        bestGap = gap;
        found = c;
      }
    }
  }
  return found && !isEndpointConstraintId(found.id) ? found : null;
}

export function startConstraintDrag(event, id, alternate) {
  S.drag = { id, alternate, pointerId: event.pointerId, touchStart: event.pointerType === 'touch' ? { x: event.clientX, y: event.clientY } : null };
  S.selectedId = id;
  els.chart.classList.add('dragging');
  els.chart.style.cursor = 'move';
  try {
    els.chart.setPointerCapture?.(event.pointerId);
  } catch {
    // pointeur déjà relâché
  }
  renderProfile(S.profile, { viewOnly: true, deferWeatherRaster: true });
}

export function moveConstraintDrag(event) {
  const drag = S.drag;
  if (drag.touchStart) {
    if (Math.hypot(event.clientX - drag.touchStart.x, event.clientY - drag.touchStart.y) < CONSTRAINT_TOUCH_DRAG_THRESHOLD_PX) return;
    drag.touchStart = null;
  }
  const m = metrics();
  const map = chartMapper(S.view, m.area);
  const p = chartPoint(event);
  let d = map.distanceAt(p.x);
  const alt = map.altitudeAt(p.y);
  const branch = S.altPlan;
  if (drag.alternate) d = clamp(d, branch?.branchStartNm ?? 0, branch?.branchEndNm ?? 0);
  else d = clamp(d, 0, S.routeLengthNm);
  upsertVerticalPlanConstraint(plan(), { id: drag.id, distanceNm: d, altitudeFt: alt }, { routeLengthNm: S.routeLengthNm, branch });
  scheduleRender({ deferWeatherRaster: true });
}

// Contrainte du dégagement telle qu'enregistrée (le dernier rendu peut la précéder).
function alternateConstraintNow() {
  const stored = plan().alternateConstraint;
  const branch = S.altPlan;
  if (!stored || !branch) return null;
  const length = branch.branchEndNm - branch.branchStartNm;
  return { id: ALTERNATE_SEGMENT_ID, distanceNm: branch.branchStartNm + length * stored.distanceRatio, altitudeFt: stored.altitudeFt };
}

export function endConstraintDrag() {
  const drag = S.drag;
  S.drag = null;
  if (drag && !isEndpointConstraintId(drag.id)) {
    const current = drag.alternate ? alternateConstraintNow() : (plan().constraints ?? []).find((c) => c.id === drag.id);
    const rounded = roundConstraintAltitudeFt(current?.altitudeFt);
    if (current && rounded !== null && rounded !== current.altitudeFt) {
      upsertVerticalPlanConstraint(plan(), { id: drag.id, distanceNm: current.distanceNm, altitudeFt: rounded }, { routeLengthNm: S.routeLengthNm, branch: S.altPlan });
    }
  }
  els.chart.classList.remove('dragging');
  els.chart.style.cursor = '';
  if (drag) redrawAfterEdit();
}

export function createConstraintAt(distanceNm, altitudeFt, { drag = null } = {}) {
  if (!(distanceNm <= S.routeLengthNm + EPS) || distanceNm < 0) return null;
  const c = upsertVerticalPlanConstraint(plan(), { distanceNm, altitudeFt }, { routeLengthNm: S.routeLengthNm });
  if (!c) return null;
  S.selectedId = c.id;
  redrawAfterEdit();
  if (drag) startConstraintDrag(drag, c.id, false);
  return c;
}

// Point du chemin prévu (principal ou dégagement) le plus proche, en px d'écran.
export function nearestPlannedPath(p) {
  const m = metrics();
  const map = chartMapper(S.view, m.area);
  const toPx = (pts) => pts.map((q) => [map.x(q.distanceNm) * m.k, map.y(q.altitudeFt)]);
  let best = null;
  for (const [which, pts] of [['main', S.plan?.points ?? []], ['alternate', S.altPlan?.points ?? []]]) {
    const hit = pts.length >= 2 ? nearestOnPolyline(toPx(pts), p.x * m.k, p.y) : null;
    if (hit && (!best || hit.dist < best.dist)) best = { ...hit, which, distanceNm: map.distanceAt(hit.x / m.k), altitudeFt: map.altitudeAt(hit.y) };
  }
  return best;
}

export function levelLegHit(p) {
  const m = metrics();
  const map = chartMapper(S.view, m.area);
  let best = null;
  for (const seg of S.plan?.segments ?? []) {
    if (seg.type !== 'level') continue;
    const hit = nearestOnPolyline([[map.x(seg.fromNm) * m.k, map.y(seg.fromAltitudeFt)], [map.x(seg.toNm) * m.k, map.y(seg.toAltitudeFt)]], p.x * m.k, p.y);
    if (hit && hit.dist <= LEVEL_SEGMENT_HIT_PX && (!best || hit.dist < best.dist)) best = { dist: hit.dist, distanceNm: map.distanceAt(hit.x / m.k), altitudeFt: seg.fromAltitudeFt };
  }
  return best;
}
export async function promptAltitude({ constraint = null, distanceNm, offered = null }) {
  const value = constraint?.altitudeFt ?? offered ?? defaultConstraintAltitudeFt(S.plan?.points, S.profile, distanceNm);
  const answer = await appPrompt({
    title: t('profile.constraint.prompt.title'),
    label: t('profile.constraint.prompt.label'),
    value: String(Math.round(value)),
    unit: 'ft',
    numeric: true,
  });
  if (answer === null || answer === undefined || !S.profile) return;
  if (constraint && !(plan().constraints ?? []).some((c) => c.id === constraint.id)) return;
  const altitude = parseNumericInput(answer);
  if (altitude === null || !Number.isFinite(altitude)) return;
  if (!constraint && distanceNm > S.routeLengthNm + EPS) return;
  const c = upsertVerticalPlanConstraint(plan(), { id: constraint?.id, distanceNm: constraint?.distanceNm ?? distanceNm, altitudeFt: altitude }, { routeLengthNm: S.routeLengthNm });
  if (c) S.selectedId = c.id;
  redrawAfterEdit();
}

export function onKeyDown(event) {
  if (event.key !== 'Delete' && event.key !== 'Backspace') return;
  const target = event.target;
  const tag = target?.tagName?.toLowerCase?.() ?? '';
  if (['input', 'textarea', 'select'].includes(tag) || target?.isContentEditable) return;
  if (target?.closest?.('[contenteditable="true"], [role="textbox"]')) return;
  if (!S.selectedId) return;
  if (deleteSelected()) {
    event.preventDefault();
    event.stopPropagation();
  }
}

function onRateInput(withSpeed) {
  const p = plan();
  const climb = Number(els.climb?.value);
  const descent = Number(els.descent?.value);
  p.climbRateFpm = climb > 0 ? climb : 500;
  p.descentRateFpm = descent > 0 ? descent : 500;
  try {
    Promise.resolve(updateSelectedAircraftPerformanceFromInputs(groundSpeedKt(), p.climbRateFpm, p.descentRateFpm)).catch((err) => console.warn('[profil] performances avion:', err));
  } catch (err) {
    console.warn('[profil] performances avion:', err);
  }
  if (els.climb) els.climb.value = String(Math.round(p.climbRateFpm));
  if (els.descent) els.descent.value = String(Math.round(p.descentRateFpm));
  if (withSpeed) signalRouteRedraw();
  redrawAfterEdit();
}

export function bindInput(el, withSpeed) {
  if (!el) return;
  el.addEventListener('change', () => onRateInput(withSpeed));
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') onRateInput(withSpeed);
  });
}

export function mapClicked(event) {
  const target = event?.originalEvent?.target ?? event?.target;
  if (target?.closest?.('.route-vp-constraint-icon, .route-vp-marker-icon, .route-waypoint-delete-marker')) return;
  deselect();
}

Object.assign(profileHooks, { deleteSelected, selectConstraint });
