// Dessin de la route : branches en grand cercle rognées aux cercles des points, cercles, branche
// de dégagement, Direct To, cases de cap et repères de temps placés par le temps de vol intégré.
// Tout passe par des sources GeoJSON ; les textes sont des images enregistrées sous des noms
// stables et leur taille suit le zoom par des expressions. Les gestes (cibles de détection,
// glisser, poignées) et les éléments passagers vivent dans leurs modules ; ce module les câble.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { distNM, greatCirclePoints, interpolate, trueBearing } from '../utils/geo.js';
import { createRouteTiming } from './RouteTiming.js';
import {
  GREAT_CIRCLE_STEP_NM, IMAGE_REFERENCE_ZOOM, ROUTE_COLOR, ROUTE_INACTIVE_COLOR, averageDeclination, branchTickMinutes,
  computeRouteStyle, getRStyle, legTickMinutes, linearZoomExpression, minuteLabel, pxPerNm, uprightAngle, zoomStops,
} from './routeStyle.js';
import { buildCapCanvas, buildTickCanvas, tickLabelBoxSize, tickLabelCenterOffset, tickLabelOffsets } from './routeImages.js';
import { RouteImageRegistry } from './routeImageRegistry.js';
import { isLatLngRecord, isValidPointIndex } from './routeModel.js';
import { routeBranchPointCreationEnabled } from './RouteEditMode.js';
import { activeDirectTo, routeIsInactive } from './routeDirectTo.js';
import { ROUTE_SOURCES, ensureRouteRenderer, routeOutput as out, setRouteLayersVisible } from './routeOutput.js';
import {
  altLineFeatures, directLine, emptyCollection, featureCollection as fc, legLine, lineFeature, pointFeature,
  routeViewContext, terrainStretchFeatures, waypointFeatures,
} from './routeFeatures.js';
import { deleteHdgForWaypoint, insertHdgForSegment, markRouteChanged, snapRoutePosition } from './routeEditing.js';
import { clearHandleGroups, clearWaypointSelection, dropTransients, selectWaypoint } from './routeTransients.js';
import { refreshRouteZoomGeometry, resetDragGeometry } from './routeDragGeometry.js';
import { installRouteHitTargets } from './routeHitTargets.js';
import { createHeadingHandles } from './routeHeadingHandles.js';
import { createTouchHandles } from './routeTouchHandles.js';
import {
  headingBoxFree, headingBoxesOverlap, offsetPoint, pickHeadingPosition, refreshRouteHeadingModeControl, routeHeadingForCap, toggleRouteHeadingMode,
} from './routeHeadings.js';
import { setRouteRedraw } from './routeRedrawHook.js';
import { setRouteTickMarks } from './routeTickBoxes.js';
import { signalRouteChanged } from '../utils/events.js';

export { getRStyle, pxPerNm, computeRouteStyle, buildCapCanvas, buildTickCanvas, tickLabelCenterOffset, tickLabelBoxSize };
export { activeDirectTo, routeIsInactive, ensureRouteRenderer, setRouteLayersVisible };
export { snapRoutePosition, markRouteChanged, insertHdgForSegment, deleteHdgForWaypoint, clearWaypointSelection };
export { refreshRouteZoomGeometry, offsetPoint, routeHeadingForCap, refreshRouteHeadingModeControl, toggleRouteHeadingMode };

const images = new RouteImageRegistry();

// Angles (repère de la carte, avant retournement) des textes du dernier dessin : quand la carte
// tourne (mode vol), la route est redessinée dès qu'un texte passerait la verticale.
let uprightWatch = { angles: [], flips: [], map: null };

function watchUpright(map, angles, bearing) {
  uprightWatch.angles = angles;
  uprightWatch.flips = angles.map((a) => uprightAngle(a, bearing).flipped);
  if (!map || typeof map.on !== 'function' || uprightWatch.map === map) return;
  uprightWatch.map = map;
  map.on('rotateend', () => {
    const now = map.getBearing?.() ?? 0;
    if (uprightWatch.angles.some((a, i) => uprightAngle(a, now).flipped !== uprightWatch.flips[i])) redrawRoute({ notifyProfile: false });
  });
}

function setStats(text) {
  if (typeof document === 'undefined') return;
  const el = document.getElementById('routeStats');
  if (el) el.textContent = text;
}

function notifyRedrawn(notifyProfile) {
  if (notifyProfile) signalRouteChanged({ resetView: false });
  if (typeof document !== 'undefined') document.dispatchEvent(new CustomEvent('skarvel:route-redrawn'));
}

// Angle à l'écran de la branche à la fraction donnée, plus le cap de la carte (les étiquettes
// tournent avec elle sans redessin).
function screenAngle(a, b, fraction, mapBearing) {
  const view = state.map;
  const f1 = Math.max(0, Math.min(1, fraction - 0.001));
  const f2 = Math.max(0, Math.min(1, fraction + 0.001));
  const p1 = interpolate(a, b, f1);
  const p2 = interpolate(a, b, f2);
  if (!view) return trueBearing(p1, p2) + mapBearing;
  const s1 = view.latLngToContainerPoint(p1);
  const s2 = view.latLngToContainerPoint(p2);
  return (Math.atan2(s2.y - s1.y, s2.x - s1.x) * 180) / Math.PI + 90 + mapBearing;
}

function drawEmptyRoute(notifyProfile) {
  state.selectedRoutePointIndex = null;
  for (const name of ROUTE_SOURCES) out.setSourceData(name, emptyCollection());
  out.updateRouteImages([]);
  images.reset();
  setStats(t('route.stats.empty'));
  state.routeHeadingDeclinationAverage = null;
  refreshRouteHeadingModeControl();
  notifyRedrawn(notifyProfile);
}

export function redrawRoute({ notifyProfile = true } = {}) {
  // 1. Cibles de détection ; éléments passagers et poignées du dessin précédent jetés.
  ensureRouteRenderer();
  installRouteHitTargets();
  dropTransients();
  resetDragGeometry();
  clearHandleGroups();
  const points = state.routePoints.filter(isLatLngRecord);
  const direct = activeDirectTo();
  // 2. Rien à dessiner.
  if (points.length === 0 && !direct) {
    drawEmptyRoute(notifyProfile);
    return;
  }

  // 3. Un seul instantané des temps ; style à l'écran et style des images (au plus grand zoom
  // où elles seront montrées, pour n'être que réduites).
  const timing = createRouteTiming();
  const { view, zoom, lat } = routeViewContext();
  const screenStyle = computeRouteStyle(zoom, lat);
  const maxZoom = view?.getMaxZoom?.();
  const imageZoom = Math.max(zoom, Math.min(Number.isFinite(maxZoom) ? maxZoom : IMAGE_REFERENCE_ZOOM, IMAGE_REFERENCE_ZOOM));
  const imageStyle = computeRouteStyle(imageZoom, lat);
  const stops = zoomStops(view?.getMinZoom?.(), view?.getMaxZoom?.());
  const inactive = direct !== null;
  const mapBearing = view?.getMaplibreMap?.()?.getBearing?.() ?? 0;

  // 4. Branches et cercles.
  const legLines = [];
  for (let i = 0; i + 1 < points.length; i++) legLines.push(legLine(points[i], points[i + 1], zoom, lat, inactive));
  if (direct) legLines.push(directLine(direct, zoom, lat));
  if (!inactive) legLines.push(...terrainStretchFeatures(points));
  out.setSourceData('route-line', fc(legLines));
  out.setSourceData('route-wp', fc(waypointFeatures(points, inactive, direct)));

  // 5. Cadre des caps, redessiné seulement quand il change.
  const frame = images.frameEntry(imageStyle);
  const imageEntries = frame.entry ? [frame.entry] : [];

  // 6. Couleurs : grisé pendant un Direct To.
  const colour = inactive ? ROUTE_INACTIVE_COLOR : ROUTE_COLOR;
  const used = new Map();
  const hits = [];
  const headings = [];
  const ticks = [];
  const tickLabels = [];
  const declinations = [];
  const headingHandles = [];
  let totalNm = 0;
  let elapsed = 0;

  const rawAngles = [];
  const tickMarks = [];
  const addTick = (position, minutes, angle, tickColour, tickInactive) => {
    rawAngles.push(angle);
    tickMarks.push({ position, minutes, angleDeg: angle });
    ticks.push(pointFeature(position, { _inactive: tickInactive }));
    const text = minuteLabel(minutes);
    const img = images.textImage('rtck-label', text, imageStyle.tickFont, tickColour, used);
    // Texte à l'endroit : retourné au-delà de la verticale, décalage inversé (même côté du tracé).
    const upright = uprightAngle(angle, mapBearing);
    const offsets = tickLabelOffsets(text, imageStyle, stops, lat);
    if (upright.flipped) for (const key of Object.keys(offsets)) offsets[key] = [-offsets[key][0], offsets[key][1]];
    tickLabels.push(pointFeature(position, { _labelImg: img, _angle: upright.angle, ...offsets }));
  };
  // Cases déjà posées dans ce dessin (points d'écran) : une case automatique ne les couvre pas.
  const placedBoxes = [];
  const addHeading = (a, b, manual, handleKey, headingColour) => {
    const bearing = trueBearing(a, b);
    rawAngles.push(bearing);
    const mid = interpolate(a, b, 0.5);
    const placed = manual && isLatLngRecord(manual);
    // Case automatique : à droite du vol, à gauche quand seule la gauche est libre d'étiquettes.
    const half = Math.max(screenStyle.hdgW, screenStyle.hdgH) / 2;
    const screen = (p) => state.map?.latLngToContainerPoint?.(p) ?? null;
    const clearOfBoxes = (p) => {
      const at = screen(p);
      return !at || !placedBoxes.some((q) => headingBoxesOverlap(at, q, 2 * half));
    };
    const position = placed ? manual : pickHeadingPosition(
      offsetPoint(mid, bearing, screenStyle.hdgOffset), offsetPoint(mid, bearing, -screenStyle.hdgOffset),
      (p) => headingBoxFree(p, half), clearOfBoxes);
    const at = screen(position);
    if (at) placedBoxes.push(at);
    const { text, decl } = routeHeadingForCap(bearing, position);
    const img = images.textImage('rhdg-label', text, imageStyle.hdgFont, headingColour, used);
    headings.push(pointFeature(position, { _labelImg: img, _bearing: bearing, _labelAngle: uprightAngle(bearing, mapBearing).angle }));
    if (handleKey !== null) headingHandles.push({ key: handleKey, position, feature: headings.length - 1 });
    return decl;
  };

  // 7. Branches : caps et repères de temps intégrés.
  // Une branche que le vent traversier rend infaisable n'a pas de temps : ni repères sur elle,
  // ni après elle (le temps écoulé n'a plus de sens).
  const interval = Number(state.tickInterval) > 0 ? Number(state.tickInterval) : 1;
  let timeKnown = true;
  for (let i = 0; i + 1 < points.length; i++) {
    const a = points[i];
    const b = points[i + 1];
    const length = distNM(a, b);
    const leg = timing.segment(totalNm, length);
    if (leg.unflyable) timeKnown = false;
    hits.push(lineFeature(greatCirclePoints(a, b, GREAT_CIRCLE_STEP_NM), { _seg: i }));
    declinations.push(addHeading(a, b, state.hdgPositions?.[i], i, colour));
    for (const m of timeKnown ? legTickMinutes(elapsed, leg.segMin, interval) : []) {
      const f = leg.fractionAtMin(m - elapsed);
      addTick(interpolate(a, b, f), m, screenAngle(a, b, f, mapBearing), colour, inactive);
    }
    totalNm += length;
    elapsed += leg.segMin;
  }

  // 8. Branche de dégagement : performances du dégagement, sans vent, repères depuis zéro.
  const altLines = altLineFeatures(points, zoom, lat, inactive);
  if (altLines.length) {
    const a = points[points.length - 1];
    const b = state.alternateAirport;
    const leg = timing.segment(totalNm, distNM(a, b), true);
    addHeading(a, b, state.alternateHdgPosition, 'alternate', colour);
    for (const m of branchTickMinutes(leg.segMin, interval)) {
      const f = leg.fractionAtMin(m);
      addTick(interpolate(a, b, f), m, screenAngle(a, b, f, mapBearing), colour, inactive);
    }
  }

  // 9. Direct To : vitesse constante, magenta, sans poignée.
  if (direct) {
    const length = distNM(direct.from, direct.to);
    const speed = Number(direct.groundSpeedKt);
    const minutes = speed > 0 ? (length / speed) * 60 : 0;
    addHeading(direct.from, direct.to, null, null, ROUTE_COLOR);
    for (const m of branchTickMinutes(minutes, interval)) {
      const f = m / minutes;
      addTick(interpolate(direct.from, direct.to, f), m, screenAngle(direct.from, direct.to, f, mapBearing), ROUTE_COLOR, false);
    }
  }

  // 10. Dégagement et détection des branches.
  out.setSourceData('route-alt-line', fc(altLines));
  out.setSourceData('route-hit', fc(hits));
  out.setRouteHitLineWidth(routeBranchPointCreationEnabled() ? 32 : 15);

  // 11. Images : celles de ce dessin, plus celles du précédent qui ne servent plus.
  imageEntries.push(...images.finish(used));
  if (frame.changed) out.setSourceData('route-hdg', emptyCollection());
  out.updateRouteImages(imageEntries);
  out.setSourceData('route-ticks', fc(ticks));
  out.setSourceData('route-hdg', fc(headings));
  out.setSourceData('route-tick-lbl', fc(tickLabels));
  setRouteTickMarks(tickMarks, mapBearing);
  watchUpright(view?.getMaplibreMap?.(), rawAngles, mapBearing);

  // 12. Déclinaison moyenne des caps des branches.
  state.routeHeadingDeclinationAverage = averageDeclination(declinations);
  refreshRouteHeadingModeControl();

  // 13. Tailles des symboles selon le zoom.
  const ratio = (pick) => (z) => Math.max(0.01, pick(computeRouteStyle(z, lat)));
  out.setRouteSymbolScales({
    hdgIconSize: linearZoomExpression(stops, ratio((s) => s.hdgW / imageStyle.hdgW)),
    hdgLabelSize: linearZoomExpression(stops, ratio((s) => s.hdgFont / imageStyle.hdgFont)),
    tickLabelSize: linearZoomExpression(stops, ratio((s) => s.tickFont / imageStyle.tickFont)),
    tickLabelOffset: linearZoomExpression(stops, (z, k) => ['array', 'number', 2, ['get', `_tickOff${k}`]]),
  });

  // 14. Poignées et sélection mobile.
  createHeadingHandles(headingHandles, screenStyle, headings);
  createTouchHandles(points);
  if (state.selectedRoutePointIndex !== null) {
    if (isValidPointIndex(state, state.selectedRoutePointIndex)) selectWaypoint(state.selectedRoutePointIndex, { withDelete: true });
    else state.selectedRoutePointIndex = null;
  }

  // 15 et 16. Statistiques, profil vertical, annonce.
  if (points.length === 0) setStats(t('route.stats.empty'));
  else setStats(t('route.stats', { points: points.length, distance: totalNm.toFixed(1), minutes: timeKnown ? Math.round(elapsed) : '--' }));
  notifyRedrawn(notifyProfile);
}

setRouteRedraw(redrawRoute);
