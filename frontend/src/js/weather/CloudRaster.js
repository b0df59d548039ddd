// Rampe de gris unique avec laquelle toutes les vues peignent la nébulosité (météogramme,
// profil vertical), pour que plafond et nuages affichés concordent partout.

export const CLOUD_RASTER_MIN_PCT = 5;
const FADE_SPAN_PCT = 12;
const SHADE_CLEAR = 226;
const SHADE_RANGE = 108; // 226 → 118 pour un ciel couvert
const ALPHA_MAX = 235;

const clamp01 = (v) => Math.min(1, Math.max(0, v));

export function cloudRasterPixel(coverPct) {
  if (typeof coverPct !== 'number' || !Number.isFinite(coverPct) || coverPct <= CLOUD_RASTER_MIN_PCT) return null;
  const density = clamp01((coverPct - CLOUD_RASTER_MIN_PCT) / (100 - CLOUD_RASTER_MIN_PCT));
  const f = clamp01((coverPct - CLOUD_RASTER_MIN_PCT) / FADE_SPAN_PCT);
  const fade = f * f * (3 - 2 * f);
  const shade = Math.round(SHADE_CLEAR - SHADE_RANGE * density ** 0.75);
  const a = Math.round(ALPHA_MAX * density ** 0.85 * fade);
  if (a === 0) return null;
  // Gris légèrement bleuté : un gris neutre paraît sale sur fond blanc.
  return { r: shade, g: shade, b: Math.min(255, shade + 6), a };
}
