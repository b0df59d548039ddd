// Graphe de masse et centrage : enveloppe, centre de gravité et verdict, trajet du carburant
// jusqu'à épuisement, vecteurs de chargement, dans les unités d'affichage du pilote.
// buildEnvelopeGraphModel est pur (testable sous node) ; envelopeGraph en fait des éléments.
// Le verdict se calcule toujours sur le couple interne (mm, kg), jamais sur la présentation.

import { t } from '../i18n.js';
import { isPlainObject, nonNegativeNumber } from './AircraftModel.js';
import {
  computeFuelTrajectory, computeLoadingVectors, computeLoadout, isInsideEnvelope, orderEnvelopeVertices,
} from './AircraftWeightBalance.js';
import { formatNumber, formatQuantity, toDisplayValue, unitLabel } from './AircraftUnits.js';

export const GRAPH_VIEW = Object.freeze({ width: 300, height: 200, left: 42, right: 10, top: 10, bottom: 26 });
const PLOT_X0 = GRAPH_VIEW.left;
const PLOT_W = GRAPH_VIEW.width - GRAPH_VIEW.left - GRAPH_VIEW.right;
const PLOT_Y0 = GRAPH_VIEW.height - GRAPH_VIEW.bottom;
const PLOT_H = GRAPH_VIEW.height - GRAPH_VIEW.top - GRAPH_VIEW.bottom;
const FRAME_MARGIN = 0.08;

const SVG_NS = 'http://www.w3.org/2000/svg';

// Projection d'un couple interne vers (abscisse, ordonnée) en unités d'affichage.
function projectPoint(profile, armMm, weightKg) {
  const arm = toDisplayValue(armMm, 'arm', profile) ?? 0;
  const weight = toDisplayValue(weightKg, 'weight', profile) ?? 0;
  const kind = profile?.weightBalance?.envelope?.graphKind;
  // Indice de moment : bras × masse / 1000 ; arêtes droites entre sommets transformés, comme
  // sur les abaques publiés (approximation de présentation).
  return { x: kind === 'momentIndex' ? (arm * weight) / 1000 : arm, y: weight };
}

function tankName(profile, tankId, translate) {
  const tank = (profile?.fuel?.tanks ?? []).find((tk) => tk.id === tankId);
  return tank && tank.name ? tank.name : translate('aircraft.tank.unnamed');
}

function stopLabel(profile, stage, translate) {
  if (stage.kind === 'departure') return translate('aircraft.fuel.trajectory.departure');
  if (stage.kind === 'empty') return translate('aircraft.fuel.trajectory.empty');
  const params = {
    tank: tankName(profile, stage.tankId, translate),
    quantity: formatQuantity(stage.quantityL, 'fuel', profile, translate),
  };
  if (stage.transfer !== null && stage.transfer !== undefined) {
    return translate('aircraft.fuel.trajectory.transfer', { n: stage.transfer, ...params });
  }
  return translate('aircraft.fuel.trajectory.switch', params);
}

const fmt1 = (v) => (Math.round(v * 10) / 10).toFixed(1);
const fmt2 = (v) => (Math.round(v * 100) / 100).toFixed(2);

// Tout ce que le graphe dessine, en coordonnées d'écran du view box 0 0 300 200.
export function buildEnvelopeGraphModel(profile, translate = t) {
  const vertices = orderEnvelopeVertices(profile?.weightBalance?.envelope?.vertices);
  if (vertices.length < 3) return { empty: true };

  const envelope = vertices.map((v) => projectPoint(profile, v.armMm, v.weightKg));
  const loadPoints = Array.isArray(profile?.weightBalance?.loadPoints)
    ? profile.weightBalance.loadPoints.filter(isPlainObject) : [];
  const load = loadPoints.reduce((s, p) => s + nonNegativeNumber(p.defaultWeightKg, 0), 0);
  const summary = computeLoadout(profile);
  const hasVerdict = load > 0 && summary.cgArmMm !== null;
  const inside = hasVerdict
    ? isInsideEnvelope({ vertices }, { armMm: summary.cgArmMm, weightKg: summary.totalWeightKg }) === true
    : null;
  const cg = hasVerdict ? projectPoint(profile, summary.cgArmMm, summary.totalWeightKg) : null;

  const trajectory = computeFuelTrajectory(profile).map((pt) => ({
    ...projectPoint(profile, pt.armMm, pt.weightKg), armMm: pt.armMm, weightKg: pt.weightKg, stage: pt.stage,
  }));
  const vectors = computeLoadingVectors(profile).map((v) => ({
    ...v,
    fromXY: projectPoint(profile, v.from.armMm, v.from.weightKg),
    toXY: projectPoint(profile, v.to.armMm, v.to.weightKg),
  }));

  // Cadre : enveloppe, trajet, extrémités des vecteurs, centre de gravité ; étendue nulle = 1.
  const all = [...envelope, ...trajectory, ...vectors.flatMap((v) => [v.fromXY, v.toXY])];
  if (cg) all.push(cg);
  let minX = Math.min(...all.map((p) => p.x));
  let maxX = Math.max(...all.map((p) => p.x));
  let minY = Math.min(...all.map((p) => p.y));
  let maxY = Math.max(...all.map((p) => p.y));
  const spanX = maxX - minX || 1;
  const spanY = maxY - minY || 1;
  minX -= spanX * FRAME_MARGIN;
  maxX += spanX * FRAME_MARGIN;
  minY -= spanY * FRAME_MARGIN;
  maxY += spanY * FRAME_MARGIN;
  const sx = (x) => PLOT_X0 + ((x - minX) / (maxX - minX)) * PLOT_W;
  const sy = (y) => PLOT_Y0 - ((y - minY) / (maxY - minY)) * PLOT_H;
  const screen = (p) => ({ x: sx(p.x), y: sy(p.y) });

  const weightUnit = unitLabel('weight', profile, translate);
  const armUnit = unitLabel('arm', profile, translate);
  let stopNumber = 0;
  const stops = [];
  for (const pt of trajectory) {
    if (!pt.stage) continue;
    stopNumber += 1;
    stops.push({
      n: stopNumber,
      ...screen(pt),
      label: stopLabel(profile, pt.stage, translate),
      weightText: `${formatNumber(pt.y, 0)} ${weightUnit}`,
      armText: `${formatNumber(toDisplayValue(pt.armMm, 'arm', profile), 0)} ${armUnit}`,
    });
  }

  const momentIndex = profile?.weightBalance?.envelope?.graphKind === 'momentIndex';
  return {
    empty: false,
    polygon: envelope.map((p) => `${fmt1(sx(p.x))},${fmt1(sy(p.y))}`).join(' '),
    vertices: envelope.map(screen),
    vectors: vectors.map((v) => ({
      from: screen(v.fromXY),
      to: screen(v.toXY),
      title: `${v.name || translate('aircraft.loadPoint.unnamed')} · ${formatNumber(toDisplayValue(v.addedWeightKg, 'weight', profile), 1)} ${weightUnit}`,
    })),
    trajectory: trajectory.map((p) => `${fmt2(sx(p.x))},${fmt2(sy(p.y))}`).join(' '),
    trajectoryPoints: trajectory.map(screen),
    stops,
    cg: cg ? { ...screen(cg), inside } : null,
    bounds: {
      minX: formatNumber(minX, 0), maxX: formatNumber(maxX, 0), minY: formatNumber(minY, 0), maxY: formatNumber(maxY, 0),
    },
    axes: {
      x: momentIndex
        ? `${translate('aircraft.wb.graph.momentIndex')} (${weightUnit}·${armUnit}/1000)`
        : `${translate('aircraft.field.arm')} (${armUnit})`,
      y: `${translate('aircraft.field.weight')} (${weightUnit})`,
    },
    hasPath: trajectory.length > 0 || vectors.length > 0,
    status: hasVerdict
      ? {
        className: inside ? 'is-inside' : 'is-outside',
        text: `${translate(inside ? 'aircraft.wb.cg.inside' : 'aircraft.wb.cg.outside')} · ${translate('aircraft.wb.total')} ${formatNumber(toDisplayValue(summary.totalWeightKg, 'weight', profile), 0)} ${weightUnit}`,
      }
      : {
        className: 'is-unknown',
        text: translate(load > 0 ? 'aircraft.wb.cg.unknown' : 'aircraft.wb.cg.noLoad'),
      },
  };
}

// ---------------------------------------------------------------------------
// Éléments (tous les textes passent par textContent)

function svgEl(tag, attrs = {}, className = '') {
  const node = document.createElementNS(SVG_NS, tag);
  if (className) node.setAttribute('class', className);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
}

function withTitle(node, text) {
  const title = document.createElementNS(SVG_NS, 'title');
  title.textContent = text;
  node.appendChild(title);
  return node;
}

function htmlEl(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function envelopeGraph(profile, { legend = true, translate = t } = {}) {
  const model = buildEnvelopeGraphModel(profile, translate);
  if (model.empty) return htmlEl('p', 'aircraft-empty', translate('aircraft.wb.envelope.empty'));

  const figure = htmlEl('figure', 'aircraft-envelope');
  const svg = svgEl('svg', {
    viewBox: `0 0 ${GRAPH_VIEW.width} ${GRAPH_VIEW.height}`,
    role: 'img',
    'aria-label': translate('aircraft.wb.envelope'),
  }, 'aircraft-envelope-graph');
  const right = GRAPH_VIEW.width - GRAPH_VIEW.right;
  svg.append(
    svgEl('line', { x1: PLOT_X0, y1: GRAPH_VIEW.top, x2: PLOT_X0, y2: PLOT_Y0 }, 'ax'),
    svgEl('line', { x1: PLOT_X0, y1: PLOT_Y0, x2: right, y2: PLOT_Y0 }, 'ax'),
    svgEl('polygon', { points: model.polygon }, 'env'),
  );
  for (const v of model.vertices) svg.append(svgEl('circle', { cx: fmt1(v.x), cy: fmt1(v.y), r: 3 }, 'vtx'));
  for (const v of model.vectors) {
    svg.append(
      withTitle(svgEl('line', { x1: fmt2(v.from.x), y1: fmt2(v.from.y), x2: fmt2(v.to.x), y2: fmt2(v.to.y) }, 'loading-vector'), v.title),
      svgEl('circle', { cx: fmt2(v.from.x), cy: fmt2(v.from.y), r: 1.5 }, 'loading-stop'),
      svgEl('circle', { cx: fmt2(v.to.x), cy: fmt2(v.to.y), r: 1.5 }, 'loading-stop'),
    );
  }
  if (model.trajectory) svg.append(svgEl('polyline', { points: model.trajectory }, 'fuel-trajectory fuel-remaining'));
  for (const stop of model.stops) {
    svg.append(withTitle(svgEl('circle', { cx: fmt2(stop.x), cy: fmt2(stop.y), r: 2.5 }, 'fuel-stop'), stop.label));
    const number = svgEl('text', { x: fmt2(stop.x + 4), y: fmt2(stop.y - 4) }, 'tick');
    number.textContent = String(stop.n);
    svg.append(number);
  }
  if (model.cg) {
    svg.append(svgEl('circle', { cx: fmt2(model.cg.x), cy: fmt2(model.cg.y), r: 4.5 }, `cg ${model.cg.inside ? 'cg-in' : 'cg-out'}`));
  }
  const bound = (x, y, anchor, text) => {
    const label = svgEl('text', { x, y, 'text-anchor': anchor }, 'tick');
    label.textContent = text;
    return label;
  };
  svg.append(
    bound(PLOT_X0, 186, 'start', model.bounds.minX),
    bound(right, 186, 'end', model.bounds.maxX),
    bound(37, PLOT_Y0, 'end', model.bounds.minY),
    bound(37, 18, 'end', model.bounds.maxY),
  );
  figure.append(svg);
  if (!legend) return figure;

  const axes = htmlEl('div', 'aircraft-envelope-axes');
  axes.append(htmlEl('span', 'aircraft-envelope-axis-x', model.axes.x), htmlEl('span', 'aircraft-envelope-axis-y', model.axes.y));
  figure.append(axes);
  if (model.hasPath) {
    figure.append(htmlEl('p', 'aircraft-note', translate('aircraft.fuel.trajectory.help')));
    const list = htmlEl('ol', 'aircraft-envelope-stops');
    for (const stop of model.stops) {
      list.append(htmlEl('li', 'aircraft-envelope-stop', `${stop.n}. ${stop.label} — ${stop.weightText} · ${stop.armText}`));
    }
    figure.append(list);
  }
  figure.append(
    htmlEl('p', `aircraft-envelope-status ${model.status.className}`, model.status.text),
    htmlEl('p', 'aircraft-note', translate('aircraft.wb.cg.assumption')),
  );
  return figure;
}
