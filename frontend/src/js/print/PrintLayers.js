// Couches aéronautiques d'une page imprimée : espaces (remplissage, bande intérieure, limite,
// bandes des zones réglementées, étiquettes), aérodromes, balises, points de report, obstacles,
// zones d'activité, points chauds, puis cartouches d'espaces posés par le pilote. Les images des
// étiquettes sont celles de la carte (constructeurs passés dans `builders`) ; les tailles sont
// fixées sur le papier ; placement par règles fixes, sans moteur de collision.
import { isOverlayZoomVisible } from '../map/OverlayZoomTuning.js';
import {
  mmToPrintPx, nmToPrintPxAtReferenceScale, PRINT_LABEL_SCALE, PRINT_LINE_SCALE, PRINT_OVERLAY_MM,
  PRINT_REFERENCE_SCALE, boundsOverlap,
} from './PrintSymbolSizes.js';

const finite = (v) => Number.isFinite(v);

export const OBS_LABEL_COLOR = '#134094';
export const ACT_LABEL_COLOR = '#e30613';
export const PRINT_LABEL_FONT = '"Barlow Condensed"';
const STACK_TYPES = new Set(['CTR', 'TMA', 'CTA', 'ATZ', 'MATZ', 'RESTRICTED', 'DANGER', 'PROHIBITED', 'TRA', 'TSA', 'TMZ', 'RMZ']);
const INNER_BAND_TYPES = new Set(['TMA', 'CTA', 'CTR', 'ATZ', 'MATZ']);
const NAV_IMAGE_BY_TYPE = { 0: 'vor', 1: 'tacan', 2: 'ndb', 3: 'dme', 4: 'vor-dme', 5: 'vor-tacan' };
const MILITARY_NAME = /BA ?\d|\bMIL\b/i;

export function ringsOf(geometry) {
  if (!geometry) return [];
  if (geometry.type === 'Polygon') return geometry.coordinates ?? [];
  if (geometry.type === 'MultiPolygon') return (geometry.coordinates ?? []).flat();
  return [];
}

function tracePath(ctx, tr, coords, close, begin = true) {
  if (begin) ctx.beginPath();
  coords.forEach(([lng, lat], i) => {
    const p = tr.toPx(lat, lng);
    if (i === 0) ctx.moveTo(p.x, p.y);
    else ctx.lineTo(p.x, p.y);
  });
  if (close) ctx.closePath();
}

// Taille CSS d'une image d'étiquette (taille en pixels à défaut).
export function cssSize(canvas) {
  if (!canvas) return { w: 0, h: 0 };
  const w = finite(canvas.__cssW) ? canvas.__cssW : canvas.width;
  const h = finite(canvas.__cssH) ? canvas.__cssH : canvas.height;
  return { w: w || 0, h: h || 0 };
}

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

function drawImageCentered(ctx, img, p, w, h, rotDeg = 0) {
  if (!img) return;
  ctx.save();
  ctx.translate(p.x, p.y);
  if (rotDeg) ctx.rotate((rotDeg * Math.PI) / 180);
  ctx.drawImage(img, -w / 2, -h / 2, w, h);
  ctx.restore();
}

function eachPoint(features, fn) {
  for (const f of features ?? []) {
    const g = f?.geometry;
    if (!g || g.type !== 'Point' || !Array.isArray(g.coordinates)) continue;
    const [lng, lat] = g.coordinates;
    if (!finite(lat) || !finite(lng)) continue;
    fn(lat, lng, f);
  }
}

const safe = (fn, ...args) => {
  try {
    return typeof fn === 'function' ? fn(...args) : null;
  } catch (err) {
    console.warn('[Print] étiquette', err);
    return null;
  }
};

// --- Espaces aériens ---

function drawAirspaces(ctx, tr, features, b, o) {
  for (const f of features) {
    const rings = ringsOf(f?.geometry);
    if (!rings.length) continue;
    const p = f.properties ?? {};
    const st = safe(b.styleAirspace, f) ?? {};
    const color = st.color ?? '#1d4ed8';
    ctx.save();
    if (st.fillOpacity > 0) {
      ctx.globalAlpha = st.fillOpacity;
      ctx.fillStyle = st.fillColor ?? color;
      for (const r of rings) tracePath(ctx, tr, r, true), ctx.fill();
      ctx.globalAlpha = 1;
    }
    const cls = String(p.class ?? '').toUpperCase();
    const type = String(p.type ?? '').toUpperCase();
    if (cls === 'D' || INNER_BAND_TYPES.has(type)) {
      ctx.strokeStyle = '#00008b';
      ctx.globalAlpha = 0.12;
      ctx.lineWidth = Math.max(1, 14 * PRINT_LINE_SCALE);
      ctx.lineCap = 'butt';
      ctx.lineJoin = 'round';
      for (const r of rings) tracePath(ctx, tr, r, true), ctx.stroke();
      ctx.globalAlpha = 1;
    }
    ctx.strokeStyle = color;
    ctx.lineWidth = (st.weight ?? 1.5) * PRINT_LINE_SCALE;
    ctx.lineCap = st.lineCap ?? 'butt';
    ctx.lineJoin = 'round';
    const dash = Array.isArray(st.dashArray) ? st.dashArray
      : typeof st.dashArray === 'string' ? st.dashArray.split(/[ ,]+/).map(Number).filter(finite) : [];
    ctx.setLineDash(dash.map((d) => d * PRINT_LINE_SCALE));
    for (const r of rings) tracePath(ctx, tr, r, true), ctx.stroke();
    ctx.restore();
  }
  if (o.aspFilters?.RESTRICTED !== false && typeof b.restrictedBands === 'function') {
    const bands = safe(b.restrictedBands, features)?.features ?? [];
    ctx.save();
    ctx.fillStyle = '#b32614';
    ctx.globalAlpha = 0.25;
    for (const band of bands) {
      if (band?.properties?.rT !== 'f') continue;
      const rings = ringsOf(band.geometry);
      if (!rings.length) continue;
      ctx.beginPath();
      for (const r of rings) tracePath(ctx, tr, r, true, false);
      ctx.fill('evenodd');
    }
    ctx.restore();
  }
  if (o.visible('asp_label')) drawAirspaceLabels(ctx, tr, features, b, o);
}

function drawAirspaceLabels(ctx, tr, features, b, o) {
  if (o.mapSource === 'aip') {
    if (typeof b.groupAirspaceStacks !== 'function' || typeof b.buildAspLabelCanvas !== 'function') return;
    const shown = features.filter((f) => STACK_TYPES.has(String(f?.properties?.type ?? '').toUpperCase())
      && (!b.getFilterCategory || o.aspFilters?.[b.getFilterCategory(f)] !== false));
    for (const stack of safe(b.groupAirspaceStacks, shown) ?? []) {
      const c = safe(b.geoCenter, stack[0]?.geometry);
      if (!c) continue;
      const width = (safe(b.aspLabelWidthPx, o.zoom, c[0]) ?? 0) * (o.scale / PRINT_REFERENCE_SCALE);
      if (!(width > 0)) continue;
      const canvas = safe(b.buildAspLabelCanvas, stack.map((f) => f.properties ?? {}), width);
      if (!canvas) continue;
      const p = tr.toPx(c[0], c[1]);
      drawImageCentered(ctx, canvas, p, canvas.width, canvas.height);
    }
    return;
  }
  const k = PRINT_LABEL_SCALE.asp_label;
  const placements = safe(b.aspLabelPlacements, { features, projectFn: (lat, lng) => tr.toPx(lat, lng), scale: k }) ?? [];
  for (const pl of placements) {
    const { w, h } = cssSize(pl.canvas);
    if (!w || !h) continue;
    drawImageCentered(ctx, pl.canvas, { x: pl.cx, y: pl.cy }, w * k, h * k, pl.isCircle ? 0 : (pl.angleRad * 180) / Math.PI);
  }
}

// --- Couches ponctuelles ---

function drawAirports(ctx, tr, features, b, o) {
  const s = mmToPrintPx(PRINT_OVERLAY_MM.aptIcon);
  const k = PRINT_LABEL_SCALE.apt_label;
  const labels = o.visible('apt_label');
  eachPoint(features, (lat, lng, f) => {
    const p = tr.toPx(lat, lng);
    const { key, rot } = printAirportIcon(f.properties);
    drawImageCentered(ctx, o.assets.apt?.[key] ?? null, p, s, s, rot);
    if (!labels) return;
    const canvas = safe(b.aptLabelCanvas, f.properties ?? {});
    const { w, h } = cssSize(canvas);
    if (canvas && w && h) ctx.drawImage(canvas, p.x + 26 * k, p.y - 28 * k, w * k, h * k);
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
    }
    if (!labels) return;
    const card = safe(b.navCard, f.properties ?? {});
    if (!card?.canvas) return;
    const dy = type === 2 ? -40 : -18;
    ctx.drawImage(card.canvas, p.x + 26 * k, p.y + dy * k, card.width * k, card.height * k);
  });
}

function drawReportingPoints(ctx, tr, features, b, o) {
  const s = mmToPrintPx(PRINT_OVERLAY_MM.rppIcon);
  const k = PRINT_LABEL_SCALE.rpp_label;
  const labels = o.visible('rpp_label');
  eachPoint(features, (lat, lng, f) => {
    const p = tr.toPx(lat, lng);
    if (o.assets.rpp) drawImageCentered(ctx, o.assets.rpp, p, s, s);
    const name = String(f.properties?.name ?? '');
    if (!labels || !name) return;
    const canvas = safe(b.rppLabelCanvas, name);
    const { w, h } = cssSize(canvas);
    if (canvas && w && h) ctx.drawImage(canvas, p.x + 18 * k, p.y - 8 * k, w * k, h * k);
  });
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
      const text = obs.label ? obs.label(g) : '';
      if (text) queue.push({ text, altFt: g.altFt, x: p.x + size / 2 + 0.15 * size, y: p.y, font });
    }
  }
  if (!queue.length) return;
  ctx.save();
  ctx.font = `italic ${font}px ${PRINT_LABEL_FONT}`;
  for (const it of queue) it.w = ctx.measureText(it.text).width;
  ctx.fillStyle = OBS_LABEL_COLOR;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  for (const it of placeObstacleLabels(queue)) ctx.fillText(it.text, it.x, it.y);
  ctx.restore();
}

function drawActivities(ctx, tr, features, b, o) {
  const act = b.activities;
  if (!act?.activityOf) return;
  const font = mmToPrintPx(PRINT_OVERLAY_MM.actLabelFont);
  const labels = o.visible('act_label');
  ctx.save();
  ctx.font = `italic ${font}px ${PRINT_LABEL_FONT}`;
  ctx.fillStyle = ACT_LABEL_COLOR;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  eachPoint(features, (lat, lng, f) => {
    const name = act.activityOf(f.properties ?? {});
    const icon = name ? act.icons?.[name] : null;
    const img = name ? o.assets.act?.[name] : null;
    if (!icon || !img) return;
    const p = tr.toPx(lat, lng);
    const { w, h } = activityPrintSize(icon.width, icon.height);
    drawImageCentered(ctx, img, p, w, h);
    if (!labels) return;
    const ref = act.reference ? act.reference(f.properties ?? {}) : '';
    if (ref) ctx.fillText(ref, p.x + w / 2 + 0.25 * font, p.y);
  });
  ctx.restore();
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

// Couches dans l'ordre fixe ; chaque partie nommée par une clé de réglage suit la visibilité au
// zoom effectif. assets : images chargées une fois (null quand absente).
export function drawLayers(ctx, tr, layers, { zoom, tuning = {}, assets = {}, builders = {}, scale = PRINT_REFERENCE_SCALE, mapSource = '', aspFilters = {}, airspaceStyle } = {}) {
  const o = { zoom, scale, mapSource, aspFilters, assets, visible: (key) => isOverlayZoomVisible(tuning ?? {}, key, zoom) };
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
  step('hot', 'hot', (c, t, features) => eachPoint(features, (lat, lng) => drawHotspot(c, t.toPx(lat, lng))));
}

// Cartouches d'espaces posés par le pilote : largeur papier de leur taille en NM à 1:500 000.
export function drawPressCards(ctx, tr, cards) {
  for (const c of cards ?? []) {
    if (!c?.canvas || !finite(c.latlng?.lat) || !finite(c.latlng?.lng)) continue;
    const { w, h } = cssSize(c.canvas);
    if (!w || !h) continue;
    const width = nmToPrintPxAtReferenceScale(c.widthNm);
    drawImageCentered(ctx, c.canvas, tr.toPx(c.latlng.lat, c.latlng.lng), width, (width * h) / w);
  }
}
