// Petits outils de dessin partagés par les couches d'une page imprimée : anneaux et tracé d'un
// polygone, taille CSS d'une image d'étiquette, image centrée, parcours des points, appel gardé
// d'un constructeur de la carte.

export const finite = (v) => Number.isFinite(v);

export function ringsOf(geometry) {
  if (!geometry) return [];
  if (geometry.type === 'Polygon') return geometry.coordinates ?? [];
  if (geometry.type === 'MultiPolygon') return (geometry.coordinates ?? []).flat();
  return [];
}

export function tracePath(ctx, tr, coords, close, begin = true) {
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

export function drawImageCentered(ctx, img, p, w, h, rotDeg = 0) {
  if (!img) return;
  ctx.save();
  ctx.translate(p.x, p.y);
  if (rotDeg) ctx.rotate((rotDeg * Math.PI) / 180);
  ctx.drawImage(img, -w / 2, -h / 2, w, h);
  ctx.restore();
}

export function eachPoint(features, fn) {
  for (const f of features ?? []) {
    const g = f?.geometry;
    if (!g || g.type !== 'Point' || !Array.isArray(g.coordinates)) continue;
    const [lng, lat] = g.coordinates;
    if (!finite(lat) || !finite(lng)) continue;
    fn(lat, lng, f);
  }
}

export const safe = (fn, ...args) => {
  try {
    return typeof fn === 'function' ? fn(...args) : null;
  } catch (err) {
    console.warn('[Print] étiquette', err);
    return null;
  }
};
