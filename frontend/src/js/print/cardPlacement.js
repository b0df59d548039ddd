// Place des cartes de l'échelle et de la légende sur une page imprimée, sans DOM : chaque carte
// prend le coin de la zone utile que la route et ses repères ne traversent pas, et qui couvre
// le moins de symboles (aérodromes, balises…). Coordonnées en pixels imprimés.

export const CARD_CORNERS = Object.freeze(['bl', 'br', 'tl', 'tr']);

// Poids : la route et ses repères d'abord, puis les symboles, puis le coin habituel de la carte.
const ROUTE_COST = 1e6;
const MARK_COST = 1e5;
const SYMBOL_COST = 1e3;
const MOVE_COST = 1;

const overlaps = (a, b) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;

// Boîte d'une carte w × h posée dans le coin `corner` de `area`, à `inset` des bords.
export function cornerBox(area, corner, w, h, inset = 0) {
  const left = corner === 'bl' || corner === 'tl';
  const top = corner === 'tl' || corner === 'tr';
  const x0 = left ? area.x0 + inset : area.x1 - inset - w;
  const y0 = top ? area.y0 + inset : area.y1 - inset - h;
  return { x0, y0, x1: x0 + w, y1: y0 + h };
}

// Le segment a → b passe-t-il dans la boîte ? (découpage de Liang-Barsky)
export function segmentCrossesBox(a, b, box) {
  let t0 = 0;
  let t1 = 1;
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  for (const [p, q] of [[-dx, a.x - box.x0], [dx, box.x1 - a.x], [-dy, a.y - box.y0], [dy, box.y1 - a.y]]) {
    if (p === 0) {
      if (q < 0) return false;
      continue;
    }
    const r = q / p;
    if (p < 0) t0 = Math.max(t0, r);
    else t1 = Math.min(t1, r);
    if (t0 > t1) return false;
  }
  return true;
}

const grow = (box, d) => ({ x0: box.x0 - d, y0: box.y0 - d, x1: box.x1 + d, y1: box.y1 + d });

// Nombre de tronçons des tracés [{pts, halfWidth}] qui traversent la boîte.
export function lineCrossings(lines, box) {
  let n = 0;
  for (const line of lines ?? []) {
    const pts = Array.isArray(line?.pts) ? line.pts : [];
    const b = grow(box, Number(line?.halfWidth) || 0);
    for (let i = 0; i + 1 < pts.length; i++) if (segmentCrossesBox(pts[i], pts[i + 1], b)) n += 1;
  }
  return n;
}

// Coût d'une carte posée en `box`.
function cost(box, { lines, marks, symbols }, moved) {
  const count = (list) => (list ?? []).reduce((n, o) => n + (o && overlaps(o, box) ? 1 : 0), 0);
  return lineCrossings(lines, box) * ROUTE_COST + count(marks) * MARK_COST + count(symbols) * SYMBOL_COST + (moved ? MOVE_COST : 0);
}

// cards : [{id, w, h, corner}] dans l'ordre de pose (corner : le coin habituel) ;
// obstacles : {lines: [{pts, halfWidth}], marks: [boîtes des repères et cartouches de la route],
// symbols: [boîtes des symboles]}. Rend {id: {corner, box}} ; deux cartes ne partagent pas un
// coin ni ne se chevauchent. À coût égal, le coin habituel l'emporte, puis l'ordre bl, br, tl, tr.
export function placeCards(area, cards, obstacles = {}, { inset = 0 } = {}) {
  const out = {};
  const taken = [];
  for (const card of cards ?? []) {
    if (!card || !(card.w > 0) || !(card.h > 0)) continue;
    let best = null;
    for (const corner of CARD_CORNERS) {
      const box = cornerBox(area, corner, card.w, card.h, inset);
      if (taken.some((t) => t.corner === corner || overlaps(t.box, box))) continue;
      const c = cost(box, obstacles, corner !== card.corner);
      if (!best || c < best.cost) best = { corner, box, cost: c };
    }
    if (!best) {
      const box = cornerBox(area, card.corner, card.w, card.h, inset);
      best = { corner: card.corner, box };
    }
    out[card.id] = { corner: best.corner, box: best.box };
    taken.push(best);
  }
  return out;
}
