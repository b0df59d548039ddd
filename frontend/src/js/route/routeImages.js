// Images de la route dessinées sur canevas : textes (caps, minutes) et cadre du cap, pour la carte
// et pour l'impression. Sans page (node), les mesures de texte sont estimées et aucun canevas
// n'est créé.
import {
  HEADING_HATCHES, IMAGE_PIXEL_RATIO, ROUTE_COLOR, computeRouteStyle, headingFrameMetrics, minuteLabel, textImageMetrics,
  tickDotOuterRadius,
} from './routeStyle.js';

const ROUTE_FONT_FAMILY = '"Share Tech Mono", monospace';
const fontOf = (size) => `bold ${size}px ${ROUTE_FONT_FAMILY}`;
const labelOf = (minutes) => (typeof minutes === 'number' ? minuteLabel(minutes) : String(minutes));

let measureContext = null;

function context2d() {
  if (measureContext) return measureContext;
  if (typeof document === 'undefined') return null;
  measureContext = document.createElement('canvas').getContext('2d');
  return measureContext;
}

// Largeur d'un texte dans la police des étiquettes (estimée à 0,6 em par caractère sans page).
function measureRouteText(text, size) {
  const ctx = context2d();
  if (!ctx) return 0.6 * size * String(text).length;
  ctx.font = fontOf(size);
  return ctx.measureText(String(text)).width;
}

function canvas(width, height, ratio) {
  const c = document.createElement('canvas');
  c.width = Math.max(1, Math.ceil(width * ratio));
  c.height = Math.max(1, Math.ceil(height * ratio));
  c.style.width = `${width}px`;
  c.style.height = `${height}px`;
  c.__routePr = ratio;
  const ctx = c.getContext('2d');
  ctx.scale(ratio, ratio);
  return { c, ctx };
}

// Étiquette : texte centré, contour du halo puis remplissage.
export function buildTextCanvas(text, size, color = ROUTE_COLOR, halo = '#000000', ratio = IMAGE_PIXEL_RATIO) {
  if (typeof document === 'undefined') return null;
  const m = textImageMetrics(measureRouteText(text, Math.max(1, size || 11)), size);
  const { c, ctx } = canvas(m.width, m.height, ratio);
  ctx.font = fontOf(m.fs);
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.lineJoin = 'round';
  ctx.lineWidth = m.halo;
  ctx.strokeStyle = halo;
  ctx.strokeText(String(text), m.width / 2, m.height / 2);
  ctx.fillStyle = color;
  ctx.fillText(String(text), m.width / 2, m.height / 2);
  return c;
}

// Le triangle part du haut du canevas et le rectangle le suit : la hauteur du canevas
// (2 × (triangle + rectangle / 2)) place le centre du rectangle au centre du canevas, sans décalage.
function drawFrame(ctx, width, height, stroke, color) {
  const f = headingFrameMetrics(width, height);
  ctx.save();
  ctx.lineWidth = stroke;
  ctx.strokeStyle = color;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.beginPath();
  ctx.moveTo(width / 2, 0.5);
  ctx.lineTo(width - 0.5, f.tri);
  ctx.lineTo(0.5, f.tri);
  ctx.closePath();
  ctx.stroke();
  ctx.save();
  ctx.clip();
  const sx = width / 300;
  const sy = f.tri / 173;
  ctx.beginPath();
  for (const [x1, y1, x2, y2] of HEADING_HATCHES) {
    ctx.moveTo(x1 * sx, y1 * sy);
    ctx.lineTo(x2 * sx, y2 * sy);
  }
  ctx.stroke();
  ctx.restore();
  ctx.strokeRect(0.5, f.tri, width - 1, f.rect);
  ctx.restore();
  return f;
}

// Cadre du cap : triangle hachuré au-dessus d'un rectangle ; l'ancre est le centre du rectangle.
export function buildHeadingFrameCanvas(width, height, stroke, color = '#000000', ratio = IMAGE_PIXEL_RATIO) {
  if (typeof document === 'undefined') return null;
  const f = headingFrameMetrics(width, height);
  const { c, ctx } = canvas(width, f.canvasHeight, ratio);
  drawFrame(ctx, width, height, stroke, color);
  return c;
}

// Impression : cadre et texte du cap dans un seul canevas.
export function buildCapCanvas(text, style) {
  if (typeof document === 'undefined') return null;
  const f = headingFrameMetrics(style.hdgW, style.hdgH);
  const { c, ctx } = canvas(style.hdgW, f.canvasHeight, 1);
  drawFrame(ctx, style.hdgW, style.hdgH, style.hdgStroke, '#000000');
  ctx.font = fontOf(style.hdgFont);
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.lineWidth = 4;
  ctx.strokeStyle = '#000000';
  ctx.strokeText(String(text), style.hdgW / 2, f.canvasHeight / 2);
  ctx.fillStyle = style.hdgColor || ROUTE_COLOR;
  ctx.fillText(String(text), style.hdgW / 2, f.canvasHeight / 2);
  return c;
}

export function tickLabelBoxSize(minutes, fontSize) {
  const m = textImageMetrics(0, fontSize);
  return { width: measureRouteText(labelOf(minutes), m.fs) + m.halo, height: m.fs };
}

// Distance du centre du point de minute au centre de son étiquette (impression).
export function tickLabelCenterOffset(minutes, style) {
  const r = style.tickRadius;
  const m = textImageMetrics(0, style.tickFont);
  return r + Math.max(1, Math.round(0.4 * r)) / 2 + measureRouteText('0', m.fs) + (measureRouteText(labelOf(minutes), m.fs) + m.halo) / 2;
}

// Décalages de l'étiquette de minutes pour chaque palier de zoom (propriétés « _tickOff » + k) :
// à côté de son point, divisés par la taille d'icône que la carte applique ensuite.
export function tickLabelOffsets(text, imageStyle, stops, lat) {
  const m = textImageMetrics(0, imageStyle.tickFont);
  const labelOffset = measureRouteText('0', m.fs) + (measureRouteText(text, m.fs) + m.halo) / 2;
  const props = {};
  stops.forEach((z, k) => {
    const iconSize = Math.max(0.01, computeRouteStyle(z, lat).tickFont / imageStyle.tickFont);
    props[`_tickOff${k}`] = [labelOffset + tickDotOuterRadius(z) / iconSize, 0];
  });
  return props;
}

// Impression : texte des minutes tourné de l'angle d'écran, dans un carré.
export function buildTickCanvas(minutes, screenAngleDeg, fontSize) {
  if (typeof document === 'undefined') return null;
  const minutesText = labelOf(minutes);
  const box = tickLabelBoxSize(minutes, fontSize);
  const side = Math.ceil(Math.hypot(box.width, box.height)) + 4;
  const { c, ctx } = canvas(side, side, 1);
  ctx.translate(side / 2, side / 2);
  ctx.rotate((screenAngleDeg * Math.PI) / 180);
  ctx.font = fontOf(fontSize);
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.lineWidth = 2;
  ctx.strokeStyle = '#000000';
  ctx.strokeText(String(minutesText), 0, 0);
  ctx.fillStyle = ROUTE_COLOR;
  ctx.fillText(String(minutesText), 0, 0);
  return c;
}
