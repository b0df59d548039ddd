// Motifs de pluie du rendu météo : définitions des trois motifs (points, traits, croisillons)
// selon le style de l'archive et les réglages, motif de chaque classe d'intensité, dessin d'un
// motif et expression de remplissage des classes.
import { sanitizeWeatherRenderTuning, weatherPatternNameForRate } from './WeatherRenderTuning.js';

export function precipitationPatternDefinitions(style, tuning) {
  const t = sanitizeWeatherRenderTuning(tuning);
  const patterns = style?.patterns && typeof style.patterns === 'object' ? style.patterns : {};
  const defs = {
    'rain-dots': { kind: 'dots', size: 5, dotRadius: 0.45, density: 6, ...(patterns['rain-dots'] ?? {}) },
    'rain-lines': { kind: 'lines', size: 5, lineWidth: 0.5, density: 6, ...(patterns['rain-lines'] ?? {}) },
    'rain-cross': { kind: 'cross', size: 5, lineWidth: 0.5, density: 6, ...(patterns['rain-cross'] ?? {}) },
  };
  if (!style?.patterns && style?.pattern && typeof style.pattern === 'object') defs['rain-dots'] = { ...style.pattern, kind: 'dots', dotRadius: 0.45, density: 6 };
  for (const d of Object.values(defs)) d.density = t.rain.densityMultiplier;
  defs['rain-dots'].dotRadius = t.rain.dotRadius;
  defs['rain-lines'].lineWidth = t.rain.lineWidth;
  defs['rain-cross'].lineWidth = t.rain.lineWidth;
  return defs;
}

export function patternNameForClass(cls, tuning) {
  const rate = Number.isFinite(cls?.minimumRateMmH) ? cls.minimumRateMmH : Number.isFinite(cls?.minimumAmountMm3h) ? cls.minimumAmountMm3h / 3 : null;
  if (rate !== null) return weatherPatternNameForRate(rate, tuning);
  if (['rain-dots', 'rain-lines', 'rain-cross'].includes(cls?.pattern)) return cls.pattern;
  const c = Number(cls?.class);
  return c >= 8 ? 'rain-cross' : c >= 5 ? 'rain-lines' : 'rain-dots';
}

export function drawPattern(def, color, alpha, createCanvas) {
  const c = createCanvas(64, 64);
  const ctx = c.getContext('2d');
  ctx.scale(4, 4);
  const base = Math.max(4, Number(def.size) || 5);
  const density = Number.isFinite(Number(def.density)) ? Math.min(12, Math.max(1, Number(def.density))) : 6;
  const reps = Math.max(1, Math.round(16 / (base / Math.sqrt(density))));
  const pitch = 16 / reps;
  ctx.fillStyle = color;
  ctx.globalAlpha = alpha;
  if (def.kind === 'dots') {
    const r = Math.max(0.4, Number(def.dotRadius) || 0.45);
    for (let i = 0; i <= reps; i++) for (let j = 0; j <= reps; j++) {
      ctx.beginPath();
      ctx.arc(i * pitch, j * pitch, r, 0, Math.PI * 2);
      ctx.fill();
    }
  } else {
    const lw = Math.min(16, Math.max(0.4, Number(def.lineWidth) || 0.5));
    for (let i = 0; i <= reps; i++) {
      ctx.fillRect(0, i * pitch - lw / 2, 16, lw);
      if (def.kind === 'cross') ctx.fillRect(i * pitch - lw / 2, 0, lw, 16);
    }
  }
  return c;
}

export function precipitationPatternExpression(style, tuning) {
  const cases = [];
  for (const cls of style?.classes ?? []) {
    if (typeof cls?.class !== 'number') continue;
    cases.push(cls.class, `weather-${patternNameForClass(cls, tuning)}-${cls.class}`);
  }
  return cases.length ? ['match', ['get', 'class'], ...cases, 'weather-rain-dots-1'] : 'weather-rain-dots-1';
}

