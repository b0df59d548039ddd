// Couches aéronautiques d'une page imprimée : espaces (PrintAirspaces.js), aérodromes, balises,
// points de report, obstacles, zones d'activité, points chauds, puis cartouches d'espaces posés
// par le pilote. Les images des étiquettes sont celles de la carte (constructeurs passés dans
// `builders`) ; les tailles sont fixées sur le papier. Les symboles sont dessinés couche par
// couche ; les étiquettes sont rassemblées puis posées sans chevauchement (PrintLabels.js), après
// la route quand la page en a une.
import { isOverlayZoomVisible } from '../map/OverlayZoomTuning.js';
import { isControlledAirport } from '../map/OaciTheme.js';
import { distNM, greatCirclePoints } from '../utils/geo.js';
import {
  mmToPrintPx, nmToPrintPxAtReferenceScale, PRINT_LABEL_SCALE, PRINT_OVERLAY_MM,
  PRINT_REFERENCE_SCALE, boundsOverlap,
} from './PrintSymbolSizes.js';
import { LABEL_PRIORITY, drawPlacedLabels, pointLabelPositions } from './PrintLabels.js';
import { finite, cssSize, drawImageCentered, eachPoint, safe } from './PrintLayerKit.js';
import { drawAirspaces } from './PrintAirspaces.js';

export const OBS_LABEL_COLOR = '#134094';
export const ACT_LABEL_COLOR = '#e30613';
export const PRINT_LABEL_FONT = '"Barlow Condensed"';
const NAV_IMAGE_BY_TYPE = { 0: 'vor', 1: 'tacan', 2: 'ndb', 3: 'dme', 4: 'vor-dme', 5: 'vor-tacan' };
const MILITARY_NAME = /BA ?\d|\bMIL\b/i;

// --- Aérodromes ---

function mainRunway(runways) {
  if (!Array.isArray(runways) || !runways.length) return null;
  return runways.find((r) => r?.mainRunway === true) ?? runways[0] ?? null;
}

// Clé d'icône et rotation d'un aérodrome : celles précalculées, sinon usage, surface et piste.
export function printAirportIcon(props) {
  const p = props ?? {};
  if (p._apt_icon) return { key: String(p._apt_icon), rot: Number(p._apt_rot) || 0 };
  const type = Number(p.type);
  let usage = 'civil';
  if (type === 3) usage = 'mixed';
  else if (type === 0 || type === 5 || type === 8 || MILITARY_NAME.test(String(p.name ?? ''))) usage = 'military';
  const rwy = mainRunway(p.runways);
  const comp = rwy?.surface?.composition;
  const grass = Array.isArray(comp) && comp.some((c) => Number(c) === 2);
  let surface;
  if (type === 7 || type === 4) surface = 'heliport';
  else if (type === 10) surface = 'seaplane';
  else if (type === 1 && p.private === true) surface = 'private';
  else surface = grass ? 'unpaved' : 'paved';
  const key = surface === 'private' ? 'apt-private' : `apt-${surface}-${usage}`;
  const hdg = rwy && rwy.trueHeading !== null && rwy.trueHeading !== undefined ? Number(rwy.trueHeading) : NaN;
  const rot = surface === 'heliport' || !finite(hdg) ? 0 : hdg - 45;
  return { key, rot };
}

// --- Obstacles ---

// Étiquettes d'obstacles : les plus hauts d'abord, une étiquette qui chevauche une étiquette déjà
// posée est omise. items : [{text, altFt, x, y (milieu gauche), w, font}] → ceux dessinés.
export function placeObstacleLabels(items) {
  const sorted = [...items].sort((a, b) => (b.altFt ?? -Infinity) - (a.altFt ?? -Infinity));
  const placed = [];
  const out = [];
  for (const it of sorted) {
    const f = it.font;
    const box = { x0: it.x - 0.25 * f, y0: it.y - f / 2 - 0.2 * f, x1: it.x + it.w + 0.25 * f, y1: it.y + f / 2 + 0.2 * f };
    if (placed.some((b) => boundsOverlap(b, box))) continue;
    placed.push(box);
    out.push(it);
  }
  return out;
}

// Taille papier (pixels imprimés) d'un pictogramme d'activité de taille logique w × h.
export const activityPrintSize = (w, h) => ({ w: mmToPrintPx(w * PRINT_OVERLAY_MM.actIconMmPerPx), h: mmToPrintPx(h * PRINT_OVERLAY_MM.actIconMmPerPx) });

// Le symbole tombe-t-il sur la page (légende des seuls symboles imprimés) ?
const inArea = (o, p) => !o.area || (p.x >= o.area.x0 && p.x <= o.area.x1 && p.y >= o.area.y0 && p.y <= o.area.y1);

export { isControlledAirport };

// Variantes d'une image d'étiquette : [{canvas, text}] (première = complète).
const variantsOf = (list) => (list ?? []).filter((v) => v?.canvas && cssSize(v.canvas).w && cssSize(v.canvas).h);

function pointVariants(list, k, p, r, first) {
  return list.map((v) => {
    const { w, h } = cssSize(v.canvas);
    const W = w * k, H = h * k;
    return {
      w: W, h: H,
      positions: pointLabelPositions(p, r, W, H, first ? { x: p.x + first[0] * k, y: p.y + first[1] * k } : null, mmToPrintPx(0.4)),
      draw: (g, q) => g.drawImage(v.canvas, q.x, q.y, W, H),
      text: v.text ?? '',
    };
  });
}

function drawAirports(ctx, tr, features, b, o) {
  const s = mmToPrintPx(PRINT_OVERLAY_MM.aptIcon);
  const k = PRINT_LABEL_SCALE.apt_label;
  const labels = o.visible('apt_label');
  eachPoint(features, (lat, lng, f) => {
    const p = tr.toPx(lat, lng);
    const { key, rot } = printAirportIcon(f.properties);
    const img = o.assets.apt?.[key] ?? null;
    drawImageCentered(ctx, img, p, s, s, rot);
    if (img) {
      o.symbols.push({ x0: p.x - s / 2, y0: p.y - s / 2, x1: p.x + s / 2, y1: p.y + s / 2, owner: f });
      if (inArea(o, p)) o.used.add(`apt:${key}`);
    }
    if (!labels) return;
    const list = variantsOf(typeof b.aptLabelVariants === 'function'
      ? safe(b.aptLabelVariants, f.properties ?? {})
      : [{ canvas: safe(b.aptLabelCanvas, f.properties ?? {}), text: String(f.properties?.icao ?? f.properties?.name ?? '') }]);
    if (!list.length) return;
    const priority = o.onRoute(lat, lng) ? LABEL_PRIORITY.route : isControlledAirport(f.properties) ? LABEL_PRIORITY.major : LABEL_PRIORITY.other;
    o.labels.push({ priority, order: 0, owner: f, variants: pointVariants(list, k, p, s / 2, [26, -28]) });
  });
}

function drawNavaids(ctx, tr, features, b, o) {
  const s = mmToPrintPx(PRINT_OVERLAY_MM.navIcon);
  const k = PRINT_LABEL_SCALE.nav_label;
  const labels = o.visible('nav_label');
  eachPoint(features, (lat, lng, f) => {
    const p = tr.toPx(lat, lng);
    const type = Number(f.properties?.type);
    const img = o.assets.nav?.[NAV_IMAGE_BY_TYPE[type]] ?? o.assets.nav?.basic ?? null;
    if (img) {
      const iw = img.width || s;
      const ih = img.height || s;
      const r = Math.min(s / iw, s / ih);
      drawImageCentered(ctx, img, p, iw * r, ih * r);
      if (inArea(o, p)) o.used.add(`nav:${o.assets.nav?.[NAV_IMAGE_BY_TYPE[type]] ? NAV_IMAGE_BY_TYPE[type] : 'basic'}`);
      o.symbols.push({ x0: p.x - s / 2, y0: p.y - s / 2, x1: p.x + s / 2, y1: p.y + s / 2, owner: f });
    }
    if (!labels) return;
    const cards = typeof b.navCardVariants === 'function' ? safe(b.navCardVariants, f.properties ?? {}) : [safe(b.navCard, f.properties ?? {})];
    const list = (cards ?? []).filter((c) => c?.canvas && c.width && c.height).map((c) => {
      const W = c.width * k, H = c.height * k;
      const dy = type === 2 ? -40 : -18;
      return {
        w: W, h: H,
        positions: pointLabelPositions(p, s / 2, W, H, { x: p.x + 26 * k, y: p.y + dy * k }, mmToPrintPx(0.4)),
        draw: (g, q) => g.drawImage(c.canvas, q.x, q.y, W, H),
        text: c.text ?? String(f.properties?.identifier ?? f.properties?.name ?? ''),
      };
    });
    if (!list.length) return;
    o.labels.push({ priority: o.onRoute(lat, lng) ? LABEL_PRIORITY.route : LABEL_PRIORITY.other, order: 1, owner: f, variants: list });
  });
}

function drawReportingPoints(ctx, tr, features, b, o) {
  const s = mmToPrintPx(PRINT_OVERLAY_MM.rppIcon);
  const k = PRINT_LABEL_SCALE.rpp_label;
  const labels = o.visible('rpp_label');
  eachPoint(features, (lat, lng, f) => {
    const p = tr.toPx(lat, lng);
    if (o.assets.rpp) {
      drawImageCentered(ctx, o.assets.rpp, p, s, s);
      if (inArea(o, p)) o.used.add('rpp');
      o.symbols.push({ x0: p.x - s / 2, y0: p.y - s / 2, x1: p.x + s / 2, y1: p.y + s / 2, owner: f });
    }
    const name = String(f.properties?.name ?? '');
    if (!labels || !name) return;
    const list = variantsOf([{ canvas: safe(b.rppLabelCanvas, name), text: name }]);
    if (!list.length) return;
    o.labels.push({
      priority: o.onRoute(lat, lng) ? LABEL_PRIORITY.route : LABEL_PRIORITY.other, order: 3, owner: f, variants: pointVariants(list, k, p, s / 2, [18, -8]),
    });
  });
}

// Texte en italique « Barlow Condensed » à gauche ou à droite d'un symbole (obstacles, activités).
function sideTextLabel(ctx, text, font, color, p, half, gap, priority, order, owner) {
  ctx.save();
  ctx.font = `italic ${font}px ${PRINT_LABEL_FONT}`;
  const w = ctx.measureText(text).width;
  ctx.restore();
  const h = font * 1.4;
  const right = { x: p.x + half + gap, y: p.y - h / 2 };
  const left = { x: p.x - half - gap - w, y: p.y - h / 2 };
  return {
    priority, order, owner,
    variants: [{
      w, h, positions: [right, left],
      draw: (g, q) => {
        g.save();
        g.font = `italic ${font}px ${PRINT_LABEL_FONT}`;
        g.fillStyle = color;
        g.textAlign = 'left';
        g.textBaseline = 'middle';
        g.fillText(text, q.x, q.y + h / 2);
        g.restore();
      },
      text,
    }],
  };
}

function drawObstacles(ctx, tr, features, b, o) {
  const obs = b.obstacles;
  if (!obs?.cluster) return;
  const shown = features.filter((f) => f?.geometry?.type === 'Point' && (obs.isVisible ? obs.isVisible(f.properties ?? {}) : true));
  const wind = shown.filter((f) => obs.isWind?.(f.properties ?? {}));
  const others = shown.filter((f) => !obs.isWind?.(f.properties ?? {}));
  const radiusPx = mmToPrintPx(obs.radiusMm ?? 3.2);
  const project = (lat, lng) => tr.toPx(lat, lng);
  const font = mmToPrintPx(PRINT_OVERLAY_MM.obsWindAltFont);
  const queue = [];
  for (const [family, list] of [['other', others], ['wind', wind]]) {
    const size = family === 'wind' ? mmToPrintPx((PRINT_OVERLAY_MM.obsIcon * 24) / 20) : mmToPrintPx(PRINT_OVERLAY_MM.obsIcon);
    for (const g of safe(obs.cluster, list, { project, radiusPx }) ?? []) {
      const img = family === 'wind' ? o.assets.obs?.wind : g.high ? o.assets.obs?.high : o.assets.obs?.default;
      if (!img) continue;
      const p = tr.toPx(g.lat, g.lng);
      drawImageCentered(ctx, img, p, size, size);
      if (inArea(o, p)) o.used.add(`obs:${family === 'wind' ? 'wind' : g.high ? 'high' : 'default'}`);
      o.symbols.push({ x0: p.x - size / 2, y0: p.y - size / 2, x1: p.x + size / 2, y1: p.y + size / 2, owner: g });
      const text = obs.label ? obs.label(g) : '';
      if (text) queue.push({ text, altFt: g.altFt, p, size, owner: g });
    }
  }
  // les plus hauts d'abord : à place disputée, l'obstacle le plus haut garde son altitude ; les
  // altitudes d'obstacles passent avant les autres noms du reste de la carte
  queue.sort((a, c) => (c.altFt ?? -Infinity) - (a.altFt ?? -Infinity));
  for (const it of queue) o.labels.push(sideTextLabel(ctx, it.text, font, OBS_LABEL_COLOR, it.p, it.size / 2, 0.15 * it.size, LABEL_PRIORITY.other, -1, it.owner));
}

function drawActivities(ctx, tr, features, b, o) {
  const act = b.activities;
  if (!act?.activityOf) return;
  const font = mmToPrintPx(PRINT_OVERLAY_MM.actLabelFont);
  const labels = o.visible('act_label');
  eachPoint(features, (lat, lng, f) => {
    const name = act.activityOf(f.properties ?? {});
    const icon = name ? act.icons?.[name] : null;
    const img = name ? o.assets.act?.[name] : null;
    if (!icon || !img) return;
    const p = tr.toPx(lat, lng);
    const { w, h } = activityPrintSize(icon.width, icon.height);
    drawImageCentered(ctx, img, p, w, h);
    if (inArea(o, p)) o.used.add(`act:${name}`);
    o.symbols.push({ x0: p.x - w / 2, y0: p.y - h / 2, x1: p.x + w / 2, y1: p.y + h / 2, owner: f });
    if (!labels) return;
    const ref = act.reference ? act.reference(f.properties ?? {}) : '';
    if (ref) o.labels.push(sideTextLabel(ctx, ref, font, ACT_LABEL_COLOR, p, w / 2, 0.25 * font, LABEL_PRIORITY.other, 5, f));
  });
}

function drawHotspot(ctx, p) {
  const r = mmToPrintPx(PRINT_OVERLAY_MM.hotRadius);
  ctx.beginPath();
  ctx.arc(p.x, p.y, r, 0, Math.PI * 2);
  ctx.fillStyle = 'rgba(232,160,0,0.4)';
  ctx.fill();
  ctx.strokeStyle = '#e8a000';
  ctx.lineWidth = 0.25 * r;
  ctx.stroke();
  ctx.beginPath();
  ctx.arc(p.x, p.y, (r * 2.5) / 6, 0, Math.PI * 2);
  ctx.fillStyle = '#e8a000';
  ctx.fill();
}

// Points de la route échantillonnés (pixels imprimés) ; un espace est traversé quand un
// échantillon tombe dans l'un de ses anneaux.
function routeSamples(tr, points, alternate) {
  const pts = [...(points ?? [])];
  if (alternate && finite(alternate.lat) && finite(alternate.lng)) pts.push(alternate);
  const out = [];
  for (let i = 0; i + 1 < pts.length; i++) for (const q of greatCirclePoints(pts[i], pts[i + 1], 0.5)) out.push(q);
  return out;
}

export function pointInRing(lat, lng, ring) {
  let inside = false;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const [xi, yi] = ring[i];
    const [xj, yj] = ring[j];
    if ((yi > lat) !== (yj > lat) && lng < ((xj - xi) * (lat - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

function routeContext(route) {
  const pts = Array.isArray(route?.points) ? route.points.filter((p) => finite(p?.lat) && finite(p?.lng)) : [];
  const ends = [...pts];
  if (route?.alternate && finite(route.alternate.lat)) ends.push(route.alternate);
  const samples = pts.length >= 2 ? routeSamples(null, pts, route.alternate) : [];
  const cache = new WeakMap();
  return {
    onRoute: (lat, lng) => ends.some((p) => distNM(p, { lat, lng }) <= 0.8),
    crossed: (f) => {
      if (!samples.length || !f) return false;
      if (cache.has(f)) return cache.get(f);
      const geom = f.geometry;
      const polys = geom?.type === 'Polygon' ? [geom.coordinates] : geom?.type === 'MultiPolygon' ? geom.coordinates : [];
      const hit = polys.some((rings) => samples.some((q) => rings?.[0] && pointInRing(q.lat, q.lng, rings[0])
        && !rings.slice(1).some((hole) => pointInRing(q.lat, q.lng, hole))));
      cache.set(f, hit);
      return hit;
    },
  };
}

// Zone utile de la page (boîte en pixels imprimés).
export const usableArea = (tr) => (tr && finite(tr.margin) && finite(tr.usableW)
  ? { x0: tr.margin, y0: tr.margin, x1: tr.margin + tr.usableW, y1: tr.margin + tr.usableH } : null);

// Couches dans l'ordre fixe ; chaque partie nommée par une clé de réglage suit la visibilité au
// zoom effectif. assets : images chargées une fois (null quand absente). route : {points,
// alternate} pour le rang des étiquettes. Rend {labels, symbols} : avec deferLabels, les
// étiquettes restent à poser (drawPlacedLabels, après la route) ; sinon elles sont posées ici.
export function drawLayers(ctx, tr, layers, {
  zoom, tuning = {}, assets = {}, builders = {}, scale = PRINT_REFERENCE_SCALE, mapSource = '', aspFilters = {}, airspaceStyle,
  route = null, deferLabels = false,
} = {}) {
  const o = {
    zoom, scale, mapSource, aspFilters, assets, visible: (key) => isOverlayZoomVisible(tuning ?? {}, key, zoom),
    labels: [], symbols: [], used: new Set(), area: usableArea(tr), ...routeContext(route),
  };
  const b = { styleAirspace: airspaceStyle, ...builders };
  const byKey = new Map((layers ?? []).map((l) => [l.key, l.features ?? []]));
  const step = (key, tuningKey, fn) => {
    if (!byKey.has(key) || (tuningKey && !o.visible(tuningKey))) return;
    try {
      fn(ctx, tr, byKey.get(key), b, o);
    } catch (err) {
      console.warn('[Print] couche', key, err);
    }
  };
  step('asp', null, drawAirspaces);
  step('apt', 'apt_icon', drawAirports);
  step('nav', 'nav_icon', drawNavaids);
  step('rpp', 'rpp_icon', drawReportingPoints);
  step('obs', 'obs_icon', drawObstacles);
  step('act', 'act_icon', drawActivities);
  step('hot', 'hot', (c, t, features) => eachPoint(features, (lat, lng) => {
    const p = t.toPx(lat, lng);
    drawHotspot(c, p);
    if (inArea(o, p)) o.used.add('hot');
  }));
  const out = { labels: o.labels, symbols: o.symbols, texts: [], used: o.used };
  if (!deferLabels) out.texts = drawPlacedLabels(ctx, o.labels, { occupied: o.symbols, area: usableArea(tr) }).texts;
  return out;
}

// Cartouches d'espaces posés par le pilote : largeur papier de leur taille en NM à 1:500 000.
// Rend leurs boîtes (les étiquettes les évitent).
export function drawPressCards(ctx, tr, cards) {
  const boxes = [];
  for (const c of cards ?? []) {
    if (!c?.canvas || !finite(c.latlng?.lat) || !finite(c.latlng?.lng)) continue;
    const { w, h } = cssSize(c.canvas);
    if (!w || !h) continue;
    const width = nmToPrintPxAtReferenceScale(c.widthNm);
    const height = (width * h) / w;
    const p = tr.toPx(c.latlng.lat, c.latlng.lng);
    drawImageCentered(ctx, c.canvas, p, width, height);
    boxes.push({ x0: p.x - width / 2, y0: p.y - height / 2, x1: p.x + width / 2, y1: p.y + height / 2 });
  }
  return boxes;
}
