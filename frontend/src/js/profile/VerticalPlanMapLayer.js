// Dessin des repères du plan vertical sur la carte : poignées des contraintes, flèches et
// étiquettes. Une clé de rendu évite de reconstruire des repères identiques (un simple
// déplacement de la carte ne change ni positions ni angles).
import { state } from '../state.js';
import { escapeHtml } from '../utils/html.js';
import { distNM, interpolate } from '../utils/geo.js';
import { createMarker, createLayerGroup } from '../map/MapOverlays.js';
import { stopMapEvent } from '../map/MapEvents.js';
import { routeTickLabelBoxes } from '../route/routeTickBoxes.js';
import {
  MAP_VP_HIT_SIZE_PX, VERTICAL_PLAN_ARROW_STYLE, verticalPlanMapArrowPath, verticalPlanMapArrowTransform,
  verticalPlanMapLabelText, layoutVerticalPlanMapLabels, routeWaypointDiameterPx, isDepartureBocMarker,
  shouldRenderVerticalPlanMapMarker, routePositionAtDistance, snapToRouteScreen,
} from './VerticalPlanMapMarkers.js';

const L = { key: null, routeKey: null, headSeq: 0, drag: null, rebuilds: 0, watched: null };
const f7 = (v) => Number(v).toFixed(7);

// Points de la route principale sous lesquels les repères ont été dessinés.
function routeKeyOf(points) {
  if (!Array.isArray(points)) return '';
  return points.filter((p) => Number.isFinite(p?.lat) && Number.isFinite(p?.lng)).map((p) => `${f7(p.lat)},${f7(p.lng)}`).join(';');
}

// Les repères partent avec leur route : la route redessinée (supprimée, remplacée, rechargée)
// sans que le profil les ait redessinés pour elle, ils sont retirés.
function onRouteRedrawn() {
  if (L.routeKey !== null && routeKeyOf(state.routePoints) !== L.routeKey) removeVerticalPlanMapMarkers();
}

function watchRouteRedraws() {
  const doc = globalThis.document;
  if (!doc?.addEventListener || L.watched === doc) return;
  L.watched?.removeEventListener?.('skarvel:route-redrawn', onRouteRedrawn);
  doc.addEventListener('skarvel:route-redrawn', onRouteRedrawn);
  L.watched = doc;
}

function layerGroup() {
  if (!state.verticalPlanLayer) {
    state.verticalPlanLayer = createLayerGroup([]);
    (state.routeContainerLayer ?? state.map)?.addLayer?.(state.verticalPlanLayer);
  }
  return state.verticalPlanLayer;
}

export function removeVerticalPlanMapMarkers() {
  L.key = null;
  L.routeKey = null;
  state.verticalPlanLayer?.clearLayers?.();
}

const project = (p) => {
  const pt = state.map.latLngToContainerPoint([p.lat, p.lng]);
  return { x: pt.x, y: pt.y };
};

// Description de ce qui est dessiné, calculée avant tout élément.
function buildDrawing(ctx) {
  const { plan, routePoints: points, editing, isEditing, deletable, isEndpoint } = ctx;
  const geo = { distNM, project };
  const grips = [];
  (plan?.segmentConstraints ?? []).forEach((c, index) => {
    const pos = routePositionAtDistance(points, c.distanceNm, geo);
    if (!pos) return;
    grips.push({ index, id: c.id, distanceNm: c.distanceNm, altitudeFt: c.altitudeFt, latlng: pos.latlng, editable: editing, editing: isEditing(c.id), deletable: deletable(c.id) });
  });
  const zoom = state.map.getZoom?.();
  const arrows = [];
  (plan?.markers ?? []).forEach((m, index) => {
    if (!shouldRenderVerticalPlanMapMarker(m)) return;
    let pos = routePositionAtDistance(points, m.distanceNm, geo);
    if (!pos) return;
    if (isDepartureBocMarker(m) && pos.legScreenPx > 0) {
      const shiftPx = Math.min(routeWaypointDiameterPx(zoom), 0.45 * pos.legScreenPx);
      const f = shiftPx / pos.legScreenPx;
      pos = { ...pos, latlng: interpolate(points[pos.legIndex], points[pos.legIndex + 1], f) };
    }
    const screen = project(pos.latlng);
    arrows.push({
      index, type: m.type, owner: m.constraintId, id: m.constraintId, distanceNm: m.distanceNm, altitudeFt: m.altitudeFt,
      targetAltitudeFt: m.targetAltitudeFt, latlng: pos.latlng, angleDeg: pos.angleDeg, screen,
      draggable: editing && !isEndpoint(m.constraintId), editing: isEditing(m.constraintId),
    });
  });
  // Les altitudes ne couvrent pas les minutes de la route (celles d'une autre branche au même endroit).
  const gl = state.map.getMaplibreMap?.();
  const avoid = routeTickLabelBoxes({
    project, zoom, lat: gl?.getCenter?.().lat ?? points[0]?.lat ?? 0, bearingDeg: gl?.getBearing?.() ?? 0,
  });
  const layouts = layoutVerticalPlanMapLabels(arrows.map((a) => ({ x: a.screen.x, y: a.screen.y, angleDeg: a.angleDeg, text: verticalPlanMapLabelText(a) })), { avoid });
  arrows.forEach((a, i) => {
    a.layout = layouts[i];
    a.editingLines = layouts[i] ? layouts[i].lineMembers.map((ms) => ms.some((k) => arrows[k].editing)) : [];
  });
  const key = JSON.stringify({
    g: grips.map((g) => [g.index, g.id, g.distanceNm, g.altitudeFt, f7(g.latlng.lat), f7(g.latlng.lng), g.editable, g.editing, g.deletable]),
    a: arrows.map((a) => [a.index, a.type, a.owner, a.id, a.distanceNm, a.altitudeFt, a.targetAltitudeFt, f7(a.latlng.lat), f7(a.latlng.lng),
      a.angleDeg.toFixed(1), a.draggable, a.editing, a.layout?.lines ?? null,
      a.layout ? [Math.round(a.layout.offset.x), Math.round(a.layout.offset.y)] : null, Boolean(a.layout?.leader), a.editingLines]),
  });
  return { grips, arrows, key };
}

function arrowSvg(a) {
  const st = VERTICAL_PLAN_ARROW_STYLE;
  const id = `vp-map-head-${++L.headSeq}`;
  const d = verticalPlanMapArrowPath(a.type);
  const color = a.editing ? '#22f4ff' : '#ff00ff';
  const c = MAP_VP_HIT_SIZE_PX / 2;
  let label = '';
  if (a.layout) {
    const { offset, leader, lines } = a.layout;
    if (leader) label += `<line class="route-vp-leader" x1="${(c + leader.x1).toFixed(1)}" y1="${(c + leader.y1).toFixed(1)}" x2="${(c + leader.x2).toFixed(1)}" y2="${(c + leader.y2).toFixed(1)}"></line>`;
    const top = c + offset.y - ((lines.length - 1) * 17) / 2;
    label += lines.map((t, i) => `<text class="route-vp-label${a.editingLines[i] ? ' editing' : ''}" x="${(c + offset.x).toFixed(1)}" y="${(top + i * 17).toFixed(1)}" text-anchor="middle" dominant-baseline="central">${escapeHtml(t)}</text>`).join('');
  }
  return `<svg class="route-vp-svg" width="${MAP_VP_HIT_SIZE_PX}" height="${MAP_VP_HIT_SIZE_PX}" overflow="visible">`
    + `<defs><marker id="${id}" markerUnits="userSpaceOnUse" orient="auto" markerWidth="${st.headLength}" markerHeight="${st.headHalfWidth * 2}" refX="${st.headBack}" refY="${st.headHalfWidth}">`
    + `<path d="M0 0 L${st.headLength} ${st.headHalfWidth} L0 ${st.headHalfWidth * 2}Z" fill="${color}" stroke="#000" stroke-width="${st.headOutlineWidth}"></path></marker></defs>`
    + `<g transform="translate(${c} ${c}) ${verticalPlanMapArrowTransform(a.angleDeg)}">`
    + `<path d="${d}" fill="none" stroke="#000" stroke-width="${st.outlineWidth}"></path>`
    + `<path d="${d}" fill="none" stroke="${color}" stroke-width="${st.fillWidth}" marker-end="url(#${id})"></path></g>${label}</svg>`;
}

// ctx : plan, points (route + déroutement), editing, isEditing(id), deletable(id), isEndpoint(id),
// onSelect(id), onStore(id, distanceNm, altitudeFt), onDelete(), redraw(), deleteLabel, trashSvg.
export function drawVerticalPlanMapMarkers(ctx, { moveOnly = false } = {}) {
  if (!state.map || !Array.isArray(ctx.routePoints) || ctx.routePoints.length < 2 || !ctx.plan) {
    removeVerticalPlanMapMarkers();
    return false;
  }
  watchRouteRedraws();
  const drawing = buildDrawing(ctx);
  if (moveOnly && drawing.key === L.key) return false;
  const group = layerGroup();
  group.clearLayers();
  L.rebuilds += 1;
  for (const g of drawing.grips) {
    const m = createMarker([g.latlng.lat, g.latlng.lng], {
      icon: { className: `route-vp-constraint-icon${g.editing ? ' route-vp-constraint-editing' : ''}`, iconSize: [34, 34], iconAnchor: [17, 17], html: `<div class="route-vp-constraint-hit" title="Contrainte ${Math.round(g.altitudeFt)} ft"></div>` },
      interactive: g.editable, draggable: g.editable, zIndexOffset: 900 + g.index,
    });
    bindDrag(m, ctx, g.id, g.distanceNm, g.altitudeFt);
    group.addLayer(m);
    if (g.deletable) {
      const del = createMarker([g.latlng.lat, g.latlng.lng], {
        icon: { className: 'route-waypoint-delete-marker', iconSize: [44, 44], iconAnchor: [-12, 68], html: `<button type="button" class="route-waypoint-delete-button" aria-label="${escapeHtml(ctx.deleteLabel)}" title="${escapeHtml(ctx.deleteLabel)}">${ctx.trashSvg ?? ''}</button>` },
        zIndexOffset: 1000,
      });
      del.on?.('click', (e) => {
        stopMapEvent(e);
        ctx.onDelete();
      });
      group.addLayer(del);
    }
  }
  for (const a of drawing.arrows) {
    const type = String(a.type).toUpperCase();
    const cls = ['route-vp-marker-icon', `route-vp-marker-icon-${type.toLowerCase()}`];
    if (a.draggable) cls.push('route-vp-marker-draggable');
    if (a.editing) cls.push('route-vp-marker-editing');
    const alt = Math.round(typeof a.targetAltitudeFt === 'number' ? a.targetAltitudeFt : a.altitudeFt);
    const m = createMarker([a.latlng.lat, a.latlng.lng], {
      icon: { className: cls.join(' '), iconSize: [34, 34], iconAnchor: [17, 17], html: `<div title="${escapeHtml(`${type} · consigne ${alt} ft`)}">${arrowSvg(a)}</div>` },
      interactive: a.draggable, draggable: a.draggable, zIndexOffset: 850,
    });
    if (a.draggable) bindDrag(m, ctx, a.owner, a.distanceNm, a.altitudeFt);
    group.addLayer(m);
  }
  L.key = drawing.key;
  L.routeKey = routeKeyOf(state.routePoints);
  return true;
}

function bindDrag(marker, ctx, id, distanceNm, altitudeFt) {
  marker.on?.('click', (e) => {
    stopMapEvent(e);
    ctx.onSelect(id);
  });
  marker.on?.('dragstart', () => {
    L.key = null;
    ctx.onStore(id, distanceNm, altitudeFt);
    ctx.onSelect(id);
    const dragging = state.map?.dragging;
    const wasEnabled = Boolean(dragging?.enabled?.());
    if (wasEnabled) dragging.disable();
    L.drag = { id, altitudeFt, wasEnabled, distanceNm };
    marker.getElement?.()?.classList.add('route-vp-marker-dragging');
  });
  marker.on?.('drag', (e) => {
    if (!L.drag) return;
    // accrochage aux seules branches de la route (sans la branche de déroutement)
    const snap = snapToRouteScreen(state.routePoints, project(e.latlng), { distNM, project });
    if (!snap) return;
    L.drag.distanceNm = snap.distanceNm;
    marker.setLatLng([snap.latlng.lat, snap.latlng.lng]);
  });
  marker.on?.('dragend', () => {
    const d = L.drag;
    L.drag = null;
    if (!d) return;
    if (d.wasEnabled) state.map?.dragging?.enable?.();
    marker.getElement?.()?.classList.remove('route-vp-marker-dragging');
    ctx.onStore(d.id, d.distanceNm, d.altitudeFt);
    ctx.redraw();
  });
}

// Clé du dernier rendu des repères et nombre de reconstructions, pour les essais.
export function verticalPlanMapRenderKey() {
  return L.key;
}

export function verticalPlanMapRebuildCount() {
  return L.rebuilds;
}
