// Obstacles : lesquels sont dessinés, avec quel pictogramme, et leur altitude et hauteur en pieds.
import { registerPictogram } from './PictogramImages.js';

export const OBS_DEFAULT_ICON_ID = 'obs-default';
export const OBS_DEFAULT_ICON_URL = 'data/icones/obstacles/obstacle.png';
export const OBS_HIGH_ICON_ID = 'obs-high';
export const OBS_HIGH_ICON_URL = 'data/icones/obstacles/obstacle-haut.png';
export const OBS_WIND_TURBINE_ICON_ID = 'obs-wind-turbine';
export const OBS_WIND_TURBINE_ICON_URL = 'data/icones/obstacles/eolienne.png';
export const OBS_ICON_COLOR = '#134094';
export const OBS_MIN_AGL_FT = 300;
export const OBS_HIGH_MIN_AGL_FT = 500;
export const OBS_DEFAULT_SIZE_PX = 20;
export const OBS_WIND_TURBINE_SIZE_PX = 24;
export const OBS_HIGH_FILTER = ['==', ['get', '_high'], 1];
export const OBS_STANDARD_FILTER = ['!=', ['get', '_high'], 1];
export const OBS_LABEL_FILTER = ['==', ['typeof', ['get', '_altFt']], 'number'];

const FT_PER_M = 3.28084;
const WIND_WORDS = ['olienne', 'wind turbine', 'windturbine', 'wind_turbine'];

export function isWindTurbineObstacle(properties) {
  const p = properties ?? {};
  const text = `${p.name ?? ''} ${p.sia?.kind ?? ''}`.toLowerCase();
  return WIND_WORDS.some((w) => text.includes(w));
}

function readNumber(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

// Nombre nu en pieds, ou {value, unit} : unité 1 les pieds, toute autre les mètres.
function feetOf(prop) {
  const isObj = prop !== null && typeof prop === 'object';
  const value = readNumber(isObj ? prop.value : prop);
  if (value === null) return null;
  const unit = isObj ? prop.unit : 1;
  return Math.round(Number(unit) === 1 ? value : value * FT_PER_M);
}

export const obstacleAltitudeFt = (properties) => feetOf(properties?.elevation);
export const obstacleHeightFtAgl = (properties) => feetOf(properties?.height);

export function enrichObstacleStyles(features) {
  for (const f of features ?? []) {
    const p = f?.properties;
    if (!p) continue;
    p._wind = isWindTurbineObstacle(p) ? 1 : 0;
    const alt = obstacleAltitudeFt(p);
    const agl = obstacleHeightFtAgl(p);
    if (alt !== null) p._altFt = alt;
    if (agl !== null) p._aglFt = agl;
  }
}

export function isHighObstacle(properties) {
  const h = obstacleHeightFtAgl(properties);
  return h !== null && h >= OBS_HIGH_MIN_AGL_FT;
}

export function obstacleIsVisible(properties) {
  const p = properties?.properties && properties.type === 'Feature' ? properties.properties : properties;
  if (p?._wind === 1 || isWindTurbineObstacle(p)) return true;
  const h = obstacleHeightFtAgl(p);
  return h === null || h >= OBS_MIN_AGL_FT;
}

// Pictogrammes dessinés sur toile (à défaut d'image) : triangle d'obstacle, double pour les hauts,
// éolienne à trois pales.
function drawObstacle(ctx, size, high) {
  const s = size;
  ctx.strokeStyle = OBS_ICON_COLOR;
  ctx.fillStyle = OBS_ICON_COLOR;
  ctx.lineWidth = Math.max(1.5, s / 12);
  ctx.beginPath();
  ctx.moveTo(s * 0.2, s * 0.9);
  ctx.lineTo(s * 0.5, s * 0.12);
  ctx.lineTo(s * 0.8, s * 0.9);
  ctx.stroke();
  ctx.beginPath();
  ctx.arc(s * 0.5, s * 0.72, s * 0.08, 0, Math.PI * 2);
  ctx.fill();
  if (high) {
    ctx.beginPath();
    ctx.moveTo(s * 0.35, s * 0.12);
    ctx.lineTo(s * 0.5, 0);
    ctx.lineTo(s * 0.65, s * 0.12);
    ctx.stroke();
  }
}

function drawTurbine(ctx, s) {
  ctx.strokeStyle = OBS_ICON_COLOR;
  ctx.lineWidth = Math.max(1.2, s / 16);
  const cx = s / 2;
  const cy = s * 0.4;
  ctx.beginPath();
  ctx.moveTo(cx, cy);
  ctx.lineTo(cx, s * 0.95);
  for (let i = 0; i < 3; i += 1) {
    const a = -Math.PI / 2 + (i * 2 * Math.PI) / 3;
    ctx.moveTo(cx, cy);
    ctx.lineTo(cx + Math.cos(a) * s * 0.36, cy + Math.sin(a) * s * 0.36);
  }
  ctx.stroke();
}

function pictogram(size, draw) {
  if (typeof document === 'undefined') return null;
  const pr = 2;
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = size * pr;
  const ctx = canvas.getContext('2d');
  ctx.scale(pr, pr);
  draw(ctx, size);
  return ctx.getImageData(0, 0, canvas.width, canvas.height);
}

// Pictogramme dessiné sur une toile à part (l'impression le reprend quand l'image manque).
export function obstaclePictogramCanvas(kind, pr = 4) {
  if (typeof document === 'undefined') return null;
  const size = kind === 'wind' ? OBS_WIND_TURBINE_SIZE_PX : OBS_DEFAULT_SIZE_PX;
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = size * pr;
  const ctx = canvas.getContext('2d');
  ctx.scale(pr, pr);
  if (kind === 'wind') drawTurbine(ctx, size);
  else drawObstacle(ctx, size, kind === 'high');
  return canvas;
}

// Inscription des pictogrammes d'obstacles sur la carte (appelée par le rendu GL).
export async function registerObstacleIcons(map) {
  const icons = [
    [OBS_DEFAULT_ICON_ID, OBS_DEFAULT_ICON_URL, OBS_DEFAULT_SIZE_PX, (c, s) => drawObstacle(c, s, false)],
    [OBS_HIGH_ICON_ID, OBS_HIGH_ICON_URL, OBS_DEFAULT_SIZE_PX, (c, s) => drawObstacle(c, s, true)],
    [OBS_WIND_TURBINE_ICON_ID, OBS_WIND_TURBINE_ICON_URL, OBS_WIND_TURBINE_SIZE_PX, drawTurbine],
  ];
  await Promise.all(icons.map(([id, url, size, draw]) => registerPictogram(map, {
    id, url, displayWidth: size, fallback: () => ({ data: pictogram(size, draw), pixelRatio: 2 }),
  })));
}
