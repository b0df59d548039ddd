// Dessin du graphique : vue par défaut, plans, grille, trajectoire prévue et ses repères,
// contraintes, avion, points tournants, textes de synthèse ; repères du plan sur la carte.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { escapeHtml } from '../utils/html.js';
import { distNM } from '../utils/geo.js';
import {
  verticalProfileRoutePoints, summarizeProfile, classifyProfileSurfaceTypes, profileTerrainAltitudeFt,
} from './ProfileRouteSampling.js';
import {
  buildVerticalPlanProfile, buildAlternateVerticalPlanProfile, ensureEndpointConstraints, upsertVerticalPlanConstraint,
  plannedAltitudeAt, isEndpointConstraintId,
} from './VerticalPlan.js';
import { enRouteClearance, belowTerrainStretches } from './verticalPlanClearance.js';
import { airspaceSectionsSvg, airspaceActivityByKey } from './ProfileAirspaces.js';
import { drawVerticalPlanMapMarkers, removeVerticalPlanMapMarkers } from './VerticalPlanMapLayer.js';
import {
  centerViewOnAircraft, flightAircraftPlacement, flightAircraftGlyphTransform, FLIGHT_AIRCRAFT_PATH,
} from './ProfileFlightTrack.js';
import { trackReplayPlan } from './ProfileTrackReplay.js';
import { WEATHER_PROFILE_VIEW_ALT_FT } from './ProfileWeather.js';
import {
  MIN_CLEARANCE_FT, CONSTRAINT_EQUALS_WIDTH, CONSTRAINT_EQUALS_HEIGHT, CONSTRAINT_EQUALS_TOP_Y,
  CONSTRAINT_EQUALS_BOTTOM_Y, CONSTRAINT_EQUALS_HIT_WIDTH, CONSTRAINT_EQUALS_HIT_HEIGHT, CONSTRAINT_DELETE_RADIUS_PX,
  TRASH_ICON_PATH, WAYPOINT_LABEL_OFFSET_PX, chartMapper, clampProfileView, defaultProfileView, horizontalDistanceTicks,
  altitudeGridValues, buildTerrainSvgPaths, waterSurfaceIntervals, anchorProfileTextOrigin, formatAltitudeFt,
  constraintLabelPlacement, layoutWaypointLabels, deleteButtonPlacement,
} from './ProfileChart.js';
import {
  EPS, S, routeStatusText, editingEnabled, els, f1, groundSpeedKt, heightRatio, isNum, metrics, mobile, plan,
  profileHooks, routeLengthNm, selectedAircraft, setStatus, setText, updateMetrics,
} from './profileContext.js';
import { signalNavDirty, signalRouteRedraw } from '../utils/events.js';
import { clamp } from '../utils/math.js';

export function trackMaxAltText() {
  return t('tracks.profile.maxAlt', { alt: formatAltitudeFt(S.track.maxAltFt) });
}

export function scheduleRender(options = {}) {
  const merged = S.frameOptions
    ? {
      ...S.frameOptions,
      ...options,
      viewOnly: S.frameOptions.viewOnly === true && options.viewOnly === true,
      deferWeatherRaster: S.frameOptions.deferWeatherRaster === true && options.deferWeatherRaster === true,
    }
    : { ...options };
  S.frameOptions = merged;
  if (S.frame !== null) return;
  const run = () => {
    S.frame = null;
    const opts = S.frameOptions;
    S.frameOptions = null;
    if (S.open && (S.profile?.length ?? 0) >= 2 && S.view) renderProfile(S.profile, opts);
  };
  if (typeof requestAnimationFrame === 'function') S.frame = requestAnimationFrame(run);
  else run();
}

// Verdicts d'activité des zones recalculés : la bande des espaces est redessinée.
if (typeof document !== 'undefined') {
  document.addEventListener('skarvel:route-zone-activity', () => {
    if (S.open && S.mode === 'route') scheduleRender({ viewOnly: true });
  });
}

export function cancelScheduledRender() {
  if (S.frame !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(S.frame);
  S.frame = null;
  S.frameOptions = null;
}

export function profileMode({ flightMode = false, trackMode = false } = {}) {
  if (flightMode || S.flight.active) return 'flight';
  if (trackMode || S.track.active) return 'track';
  return 'route';
}

function highestPlannedFt() {
  const all = [...(S.plan?.points ?? []), ...(S.altPlan?.points ?? [])];
  return all.length ? Math.max(...all.map((p) => p.altitudeFt)) : 0;
}

function computeDefaultView(profile) {
  const summary = summarizeProfile(profile);
  let highest = Math.max(summary.maxAltFt, highestPlannedFt());
  let minTopFt = S.weather.state !== 'idle' ? WEATHER_PROFILE_VIEW_ALT_FT : 0;
  if (S.mode === 'flight') {
    highest = Math.max(summary.maxAltFt, isNum(S.aircraft?.altitudeFt) ? S.aircraft.altitudeFt + 500 : -Infinity);
    minTopFt = 0;
  } else if (S.mode === 'track') {
    highest = Math.max(summary.maxAltFt, isNum(S.track.maxAltFt) ? S.track.maxAltFt : -Infinity);
    minTopFt = 0;
  }
  return defaultProfileView({ totalNm: summary.totalNm, highestFt: highest, minTopFt, heightRatio: heightRatio() });
}

export function computePlans(profile) {
  const p = plan();
  const L = routeLengthNm();
  S.routeLengthNm = L;
  ensureEndpointConstraints(p, L, { profile, routePoints: state.routePoints });
  const gs = groundSpeedKt();
  const aircraft = selectedAircraft();
  S.plan = buildVerticalPlanProfile(L, p, gs, aircraft);
  const endAltitude = plannedAltitudeAt(S.plan.points, L);
  S.altPlan = buildAlternateVerticalPlanProfile(profile, L, isNum(endAltitude) ? endAltitude : null, p, gs, aircraft);
  S.terrainStretches = belowTerrainStretches(profile, plannedPaths());
  publishTerrainStretches(S.terrainStretches);
}

// Chemins prévus : la route, puis la branche du dégagement entière (depuis l'arrivée).
function plannedPaths() {
  return [S.plan?.points ?? [], S.altPlan?.points ?? []];
}

// Tronçons sous le terrain publiés pour la route sur la carte (redessinée quand ils changent).
export function publishTerrainStretches(stretches) {
  const next = Array.isArray(stretches) && stretches.length ? stretches.map((s) => ({ fromNm: s.fromNm, toNm: s.toNm })) : null;
  if (JSON.stringify(next) === JSON.stringify(state.routeTerrainStretches ?? null)) return;
  state.routeTerrainStretches = next;
  signalRouteRedraw({ notifyProfile: false });
}

export function renderProfile(profile, { viewOnly = false, deferWeatherRaster = false, resetView = false, flightMode = false, trackMode = false } = {}) {
  cancelScheduledRender();
  if (!Array.isArray(profile) || profile.length < 2) {
    profileHooks.showEmptyChart(t('profile.empty.unavailable'));
    return;
  }
  if (!deferWeatherRaster) profileHooks.cancelRasterRebuild();
  const reuse = viewOnly && !resetView && S.view && profile === S.profile;
  updateMetrics();
  let current = profile;
  if (!reuse) current = classifyProfileSurfaceTypes(profile);
  S.profile = current;
  S.mode = profileMode({ flightMode, trackMode });
  if (!reuse) {
    if (S.mode === 'route') computePlans(current);
    else {
      S.plan = S.mode === 'track' ? trackReplayPlan(S.track) : null;
      S.altPlan = null;
      S.terrainStretches = [];
      publishTerrainStretches(null);
    }
    refreshButtons();
  }
  els.planned?.classList.toggle('vp-track-line', S.mode === 'track');
  const summary = summarizeProfile(current);
  if (!S.view || resetView) S.view = computeDefaultView(current);
  S.view = clampProfileView(S.view, summary.totalNm);
  if (S.mode === 'flight') S.view = centerViewOnAircraft(S.view, S.aircraft);
  const m = metrics();
  const map = chartMapper(S.view, m.area);
  drawGrid(map, m);
  if (S.mode === 'route') profileHooks.drawWeather(map, m, { deferRaster: deferWeatherRaster });
  else {
    if (els.weather) els.weather.innerHTML = '';
    if (els.weatherLabels) els.weatherLabels.innerHTML = '';
  }
  const activity = S.mode === 'route' ? airspaceActivityByKey(state.routeZoneActivity) : null;
  if (els.airspaces) els.airspaces.innerHTML = airspaceSectionsSvg(S.sections, { ...S.view, x: map.x, y: map.y, activity });
  const paths = buildTerrainSvgPaths(current, S.view, m.area);
  els.line?.setAttribute('d', paths.line);
  els.fill?.setAttribute('d', paths.fill);
  els.water?.setAttribute('d', waterSurfaceIntervals(current).map((iv) => `M${f1(map.x(iv.fromNm))} ${f1(map.y(0))}L${f1(map.x(iv.toNm))} ${f1(map.y(0))}`).join(''));
  drawPlan(map, m);
  drawAircraft(map, m);
  if (S.mode === 'route') drawWaypoints(map, m);
  else if (els.waypoints) els.waypoints.innerHTML = '';
  drawSummary(current);
  drawMapMarkers();
}

// Symbole de l'avion et vecteur vitesse à une minute, construits une fois puis déplacés.
function aircraftElements() {
  const layer = els.flightAircraft;
  if (!layer) return null;
  let vector = layer.querySelector('.vp-flight-aircraft-vector');
  let glyph = layer.querySelector('.vp-flight-aircraft-glyph');
  if (!vector || !glyph) {
    layer.innerHTML = `<line class="vp-flight-aircraft-vector" clip-path="url(#profileChartClip)"></line>`
      + `<g class="vp-flight-aircraft-glyph"><path d="${FLIGHT_AIRCRAFT_PATH}"></path></g>`;
    vector = layer.querySelector('.vp-flight-aircraft-vector');
    glyph = layer.querySelector('.vp-flight-aircraft-glyph');
  }
  return { vector, glyph };
}

export function drawAircraft(map, m) {
  const layer = els.flightAircraft;
  if (!layer) return;
  const placement = flightAircraftPlacement({
    aircraft: S.aircraft, view: S.view, profile: S.profile, map, area: m.area, k: m.k, flightMode: S.flight.active,
  });
  if (!placement) {
    for (const el of layer.children) el.setAttribute('display', 'none');
    return;
  }
  const { vector, glyph } = aircraftElements();
  const { point, tip, headingDeg } = placement;
  if (tip) {
    vector.setAttribute('x1', f1(point.x));
    vector.setAttribute('y1', f1(point.y));
    vector.setAttribute('x2', f1(tip.x));
    vector.setAttribute('y2', f1(tip.y));
    vector.removeAttribute('display');
  } else {
    vector.setAttribute('display', 'none');
  }
  glyph.setAttribute('transform', flightAircraftGlyphTransform(point, headingDeg, m.k));
  glyph.removeAttribute('display');
}

// ---- Repères sur la carte ----

// Plan montré : celui du profil ouvert, sinon celui du plan enregistré seul (sans terrain, sans
// le réécrire : des extrémités à 0 ft seraient enregistrées dans la navigation).
function shownPlan() {
  if (S.open && (S.plan?.points?.length ?? 0) > 0) return S.plan;
  const route = state.routePoints ?? [];
  if (route.length < 2) return null;
  return buildVerticalPlanProfile(routeLengthNm(), plan(), groundSpeedKt(), selectedAircraft());
}

export function drawMapMarkers({ moveOnly = false } = {}) {
  if (S.flight.active || S.track.active) {
    removeVerticalPlanMapMarkers();
    return;
  }
  const route = Array.isArray(state.routePoints) ? state.routePoints : [];
  try {
    drawVerticalPlanMapMarkers({
      plan: route.length >= 2 ? shownPlan() : null,
      routePoints: route.length >= 2 ? verticalProfileRoutePoints(route, state.alternateAirport) : route,
      editing: editingEnabled(),
      isEditing: (id) => id === S.selectedId || S.drag?.id === id,
      deletable: (id) => deleteButtonShown(id),
      isEndpoint: (id) => isEndpointConstraintId(id),
      onSelect: (id) => profileHooks.selectConstraint(id),
      onStore: (id, distanceNm, altitudeFt) => {
        upsertVerticalPlanConstraint(plan(), { id, distanceNm, altitudeFt }, { routeLengthNm: routeLengthNm() });
        signalNavDirty(true);
      },
      onDelete: () => profileHooks.deleteSelected(),
      redraw: () => {
        redrawAfterEdit();
        drawMapMarkers();
      },
      deleteLabel: t('profile.constraint.delete'),
      trashSvg: `<svg viewBox="0 0 24 24" width="22" height="22"><path d="${TRASH_ICON_PATH}" fill="none" stroke="currentColor" stroke-width="2"></path></svg>`,
    }, { moveOnly });
  } catch (err) {
    // un dessin manqué ne laisse pas ceux d'une route précédente
    console.warn('[profil] repères carte:', err);
    removeVerticalPlanMapMarkers();
  }
}

function drawGrid(map, m) {
  if (!els.grid) return;
  const { area, s, k } = m;
  const out = [];
  for (const h of altitudeGridValues(S.view)) {
    const y = map.y(h);
    if (y < area.top - 1 || y > area.bottom + 1) continue;
    out.push(`<line class="vp-altitude-grid-line" x1="${f1(area.left)}" y1="${f1(y)}" x2="${f1(area.right)}" y2="${f1(y)}"></line>`);
    out.push(`<text class="vp-axis-label vp-axis-label-alt" x="${f1(area.left - (6 * s) / k)}" y="${f1(y + 4 * s)}" text-anchor="end">${Math.round(h)}</text>`);
  }
  for (const tick of horizontalDistanceTicks(S.view)) {
    const x = map.x(tick.nm);
    out.push(`<line class="vp-grid-line faint" x1="${f1(x)}" y1="${f1(area.top)}" x2="${f1(x)}" y2="${f1(area.bottom)}"></line>`);
    out.push(`<text class="vp-axis-label vp-axis-label-nm" x="${f1(x)}" y="${f1(area.bottom + 18 * s)}" text-anchor="middle">${escapeHtml(tick.label)}</text>`);
  }
  if (s === 1) out.push(`<text class="vp-axis-title" x="${f1(area.right - 62)}" y="${f1(area.bottom + 18 * s)}">Distance</text>`);
  out.push(`<line class="vp-grid-line" x1="${f1(area.left)}" y1="${f1(area.bottom)}" x2="${f1(area.right)}" y2="${f1(area.bottom)}"></line>`);
  els.grid.innerHTML = out.join('');
  anchorProfileTextOrigin(els.grid);
}

const pathOf = (points, map) => points.map((p, i) => `${i === 0 ? 'M' : 'L'}${f1(map.x(p.distanceNm))} ${f1(map.y(p.altitudeFt))}`).join('');

function drawPlan(map, m) {
  const { area, s, k } = m;
  const main = S.plan?.points ?? [];
  const planned = pathOf(main, map);
  els.planned?.setAttribute('d', planned);
  els.plannedHit?.setAttribute('d', planned);
  els.alternate?.setAttribute('d', pathOf(S.altPlan?.points ?? [], map));

  const markers = [];
  S.markerHits = [];
  (S.plan?.markers ?? []).forEach((mk, index) => {
    const x = map.x(mk.distanceNm);
    const y = map.y(mk.altitudeFt);
    if (x < area.left || x > area.right || y < area.top - 28 || y > area.bottom + 28) return;
    const shift = mk.type === 'BOC' || mk.type === 'TOD' ? -5 : 5;
    const editing = mk.constraintId === S.selectedId ? ' editing' : '';
    const title = `${mk.type} · ${mk.distanceNm.toFixed(1)} NM · ${mk.altitudeFt}`;
    const sx = x + shift / k;
    markers.push(`<g class="vp-marker vp-marker-${mk.type.toLowerCase()}${editing}" data-index="${index}" data-distance="${mk.distanceNm}" data-altitude="${mk.altitudeFt}" data-constraint-id="${escapeHtml(mk.constraintId)}"><title>${escapeHtml(title)}</title>`
      + `<line class="vp-marker-pin" x1="${f1(sx)}" y1="${f1(clamp(y - 8, area.top, area.bottom))}" x2="${f1(sx)}" y2="${f1(clamp(y + 8, area.top, area.bottom))}"></line>`
      + `<ellipse class="vp-marker-dot" cx="${f1(sx)}" cy="${f1(y)}" rx="${(3.8 / k).toFixed(2)}" ry="3.8"></ellipse>`
      + `<ellipse class="vp-marker-hit" cx="${f1(x)}" cy="${f1(y)}" rx="${(18 / k).toFixed(2)}" ry="18"></ellipse></g>`);
    S.markerHits.push({ index, marker: mk, x, y });
  });
  if (els.markers) els.markers.innerHTML = markers.join('');

  if (els.warnings) {
    els.warnings.innerHTML = (S.plan?.warnings ?? [])
      .filter((w) => w.toNm >= S.view.xMinNm && w.fromNm <= S.view.xMaxNm)
      .map((w) => {
        const a0 = isNum(w.fromAltitudeFt) ? w.fromAltitudeFt : plannedAltitudeAt(main, w.fromNm);
        const a1 = isNum(w.toAltitudeFt) ? w.toAltitudeFt : plannedAltitudeAt(main, w.toNm);
        return `<path class="vp-warning-segment" d="M${f1(map.x(w.fromNm))} ${f1(map.y(a0))}L${f1(map.x(w.toNm))} ${f1(map.y(a1))}"><title>${escapeHtml(w.message)}</title></path>`;
      }).join('') + terrainStretchesSvg(map);
  }
  drawConstraints(map, m);
}

// Tronçons où le chemin prévu passe sous le terrain, tracés sur le chemin lui-même.
function terrainStretchesSvg(map) {
  if (S.mode !== 'route') return '';
  const all = [...(S.plan?.points ?? []), ...(S.altPlan?.points ?? [])];
  const tip = escapeHtml(t('profile.belowTerrain'));
  return (S.terrainStretches ?? [])
    .filter((w) => w.toNm >= S.view.xMinNm && w.fromNm <= S.view.xMaxNm)
    .map((w) => {
      const ds = [w.fromNm, ...all.map((p) => p.distanceNm).filter((d) => d > w.fromNm && d < w.toNm), w.toNm];
      const d = ds.map((x, i) => `${i === 0 ? 'M' : 'L'}${f1(map.x(x))} ${f1(map.y(plannedAltitudeAt(all, x)))}`).join('');
      return `<path class="vp-terrain-conflict" d="${d}"><title>${tip}</title></path>`;
    }).join('');
}

function constraintHandles() {
  const list = (S.plan?.segmentConstraints ?? []).map((c) => ({ ...c, alternate: false }));
  const alt = S.altPlan?.editableConstraint;
  if (alt && (S.altPlan?.points?.length ?? 0) > 0) list.push({ ...alt, alternate: true });
  return list;
}

function drawConstraints(map, m) {
  const { area, s, k } = m;
  const out = [];
  S.handles = [];
  for (const c of constraintHandles()) {
    if (c.distanceNm < S.view.xMinNm - EPS || c.distanceNm > S.view.xMaxNm + EPS) continue;
    const y = map.y(c.altitudeFt);
    if (y < area.top - 34 || y > area.bottom + 34) continue;
    const x = clamp(map.x(c.distanceNm), area.left + (9 * s) / k, area.right - (9 * s) / k);
    S.handles.push({ id: c.id, alternate: c.alternate, x, y, constraint: c });
    const label = constraintLabelPlacement(x, y, area, s);
    const editing = c.id === S.selectedId ? ' editing' : '';
    const classes = `vp-constraint vp-segment-constraint${c.alternate ? ' vp-alternate-constraint' : ''}${editing}`;
    const distance = c.alternate ? c.distanceNm - (S.altPlan?.branchStartNm ?? 0) : c.distanceNm;
    const title = `${c.alternate ? 'Contrainte alternate' : 'Contrainte segment'} · ${distance.toFixed(1)} NM · ${c.altitudeFt}`;
    const bar = (top) => `<rect class="vp-constraint-equals" x="${-CONSTRAINT_EQUALS_WIDTH * s / 2}" y="${top * s}" width="${CONSTRAINT_EQUALS_WIDTH * s}" height="${CONSTRAINT_EQUALS_HEIGHT * s}" rx="0.8"></rect>`
      + `<rect class="vp-constraint-hit" x="${-CONSTRAINT_EQUALS_HIT_WIDTH * s / 2}" y="${(top + CONSTRAINT_EQUALS_HEIGHT / 2) * s - CONSTRAINT_EQUALS_HIT_HEIGHT * s / 2}" width="${CONSTRAINT_EQUALS_HIT_WIDTH * s}" height="${CONSTRAINT_EQUALS_HIT_HEIGHT * s}"></rect>`;
    let g = `<g class="${classes}" data-id="${escapeHtml(c.id)}"><title>${escapeHtml(title)}</title>`
      + `<g class="vp-constraint-symbol" transform="translate(${f1(x)} ${f1(y)}) scale(${(1 / k).toFixed(4)} 1)">${bar(CONSTRAINT_EQUALS_TOP_Y)}${bar(CONSTRAINT_EQUALS_BOTTOM_Y)}</g>`
      + `<text class="vp-constraint-label" x="${f1(label.x)}" y="${f1(label.y)}" text-anchor="${label.anchor}">${escapeHtml(`${Math.round(c.altitudeFt)} ft`)}</text>`;
    if (deleteButtonShown(c.id)) {
      const b = deleteButtonPlacement(x, y, area, k);
      const tip = escapeHtml(t('profile.constraint.delete'));
      g += `<g class="vp-constraint-delete" role="button" aria-label="${tip}" transform="translate(${f1(b.x)} ${f1(b.y)}) scale(${b.scaleX.toFixed(4)} 1)"><title>${tip}</title>`
        + `<circle class="vp-constraint-delete-disc" r="${CONSTRAINT_DELETE_RADIUS_PX}"></circle>`
        + `<path class="vp-constraint-delete-icon" transform="translate(-12 -12)" d="${TRASH_ICON_PATH}"></path></g>`;
    }
    out.push(`${g}</g>`);
  }
  if (els.constraints) {
    els.constraints.innerHTML = out.join('');
    anchorProfileTextOrigin(els.constraints);
  }
}

export function deleteButtonShown(id) {
  return mobile() && editingEnabled() && !S.drag && S.selectedId === id;
}

function drawWaypoints(map, m) {
  if (!els.waypoints) return;
  const { area, s, k } = m;
  const route = Array.isArray(state.routePoints) ? state.routePoints : [];
  const marks = [];
  let d = 0;
  route.forEach((p, i) => {
    if (i > 0) d += distNM(route[i - 1], p);
    marks.push({ x: map.x(d), name: p?.name || p?.label || `W${i + 1}`, alternate: false });
  });
  const alt = state.alternateAirport;
  if (route.length >= 2 && alt && isNum(alt.lat) && isNum(alt.lng)) {
    const leg = distNM(route[route.length - 1], alt);
    if (leg > EPS) marks.push({ x: map.x(d + leg), name: alt.name || alt.label || 'ALT', alternate: true });
  }
  const inside = marks.filter((mk) => mk.x >= area.left - EPS && mk.x <= area.right + EPS);
  const y0 = area.bottom;
  const y1 = area.bottom + WAYPOINT_LABEL_OFFSET_PX * s;
  els.waypoints.innerHTML = layoutWaypointLabels(inside, { k, s }).map((mk) => {
    const cls = mk.alternate ? ' vp-waypoint-alternate' : '';
    const tick = `<line class="vp-waypoint-line${cls}" x1="${f1(mk.x)}" y1="${f1(y0)}" x2="${f1(mk.x)}" y2="${f1(y1)}"></line>`;
    const label = mk.shown ? `<text class="vp-waypoint-label${cls}" x="${f1(mk.labelX)}" y="${f1(y1)}" text-anchor="${mk.anchor}">${escapeHtml(mk.name)}</text>` : '';
    return tick + label;
  }).join('');
  anchorProfileTextOrigin(els.waypoints);
}

// Marge : le plus bas passage au-dessus du relief à plus de 2 NM des terrains de chaque chemin,
// et où il est ; partout où il passe sous le terrain (VerticalPlan.enRouteClearance).
function clearance(profile) {
  const [route, alt] = plannedPaths();
  if (route.length === 0 && alt.length === 0) return { marginFt: 2500 - summarizeProfile(profile).maxAltFt, distanceNm: null };
  return enRouteClearance(profile, [route, alt]) ?? { marginFt: null, distanceNm: null };
}

const nmText = (d) => `${d.toFixed(1).replace('.', ',')} NM`;

function drawSummary(profile) {
  const summary = summarizeProfile(profile);
  setText(els.distance, S.mode === 'flight' ? `${summary.totalNm.toFixed(1)} NM · 10 min` : `${Math.round(summary.totalNm)} NM`);
  setText(els.samples, `${summary.samples} pts`);
  setText(els.maxAlt, t('profile.summary.terrain', { altitude: formatAltitudeFt(summary.maxAltFt) }));
  if (S.mode === 'track') {
    // Pas de marge sur une trace : elle roule au sol à ses deux bouts.
    setText(els.clearance, trackMaxAltText());
    setText(els.clearanceAt, '');
    els.clearance?.classList.remove('bad');
    setStatus(t('tracks.profile.status', { name: S.track.track?.name ?? '' }));
    return;
  }
  const low = S.mode === 'flight'
    ? { marginFt: isNum(S.aircraft?.altitudeFt) ? S.aircraft.altitudeFt - summary.maxAltFt : null, distanceNm: null }
    : clearance(profile);
  const margin = low.marginFt;
  if (S.mode === 'flight') setStatus(t('profile.status.flight'));
  setText(els.clearance, t('profile.summary.margin', { altitude: formatAltitudeFt(margin) }));
  // où est le point le plus bas (route)
  setText(els.clearanceAt, isNum(margin) && isNum(low.distanceNm) ? t('profile.summary.lowestAt', { distance: nmText(low.distanceNm) }) : '');
  els.clearanceAt?.classList.toggle('bad', isNum(margin) && margin < MIN_CLEARANCE_FT);
  els.clearance?.classList.toggle('bad', isNum(margin) && margin < MIN_CLEARANCE_FT);
}

export function refreshButtons() {
  const warn = S.open && (S.plan?.warnings?.length ?? 0) > 0;
  for (const btn of [els.btn, els.mobileBtn]) btn?.classList.toggle('profile-status-warn', warn);
  const wb = els.weatherBtn;
  if (wb) {
    const ready = S.weather.state === 'ready';
    wb.disabled = !((state.routePoints?.length ?? 0) >= 2 && S.mode === 'route' && S.weather.state !== 'loading');
    wb.classList.toggle('loading', S.weather.state === 'loading');
    wb.classList.toggle('active', ready);
    wb.classList.toggle('error', S.weather.state === 'error');
    wb.setAttribute('aria-pressed', ready ? 'true' : 'false');
  }
}

// Redessin après une modification du plan.
export function redrawAfterEdit() {
  S.lastKey = null;
  if (typeof document !== 'undefined') document.dispatchEvent(new CustomEvent('skarvel:vertical-plan-changed'));
  if (S.profile && S.profile.length >= 2 && S.open) {
    renderProfile(S.profile, {});
    setStatus(routeStatusText());
  } else if (S.open) {
    profileHooks.deferredRefresh();
  }
}
