// Placement des étiquettes d'une page imprimée : rien ne se surimprime sur le papier. Les
// étiquettes sont posées par priorité (points et terrains de la route, puis aérodromes contrôlés
// et cartouches des espaces traversés, puis le reste) ; chacune essaie ses positions dans l'ordre,
// puis ses variantes plus courtes (sans la ligne d'altitude et de fréquence, puis sans le nom) ;
// celle qui ne trouve aucune place libre est omise. Pur (sans page) : testable sous node.
import { boundsOverlap } from './PrintSymbolSizes.js';

export const LABEL_PRIORITY = Object.freeze({ route: 0, major: 1, other: 2 });

const finite = (v) => Number.isFinite(v);

// Un segment [a, b] coupe-t-il la boîte élargie de pad ? (Liang-Barsky)
export function segmentHitsBox(a, b, box, pad = 0) {
  const x0 = box.x0 - pad, y0 = box.y0 - pad, x1 = box.x1 + pad, y1 = box.y1 + pad;
  let t0 = 0, t1 = 1;
  const dx = b.x - a.x, dy = b.y - a.y;
  const clip = (p, q) => {
    if (p === 0) return q >= 0;
    const r = q / p;
    if (p < 0) {
      if (r > t1) return false;
      if (r > t0) t0 = r;
    } else {
      if (r < t0) return false;
      if (r < t1) t1 = r;
    }
    return true;
  };
  return clip(-dx, a.x - x0) && clip(dx, x1 - a.x) && clip(-dy, a.y - y0) && clip(dy, y1 - a.y) && t0 <= t1;
}

const lineHits = (lines, box) => lines.some((l) => {
  for (let i = 1; i < l.pts.length; i++) if (segmentHitsBox(l.pts[i - 1], l.pts[i], box, l.halfWidth)) return true;
  return false;
});

const inside = (box, area) => !area || (box.x0 >= area.x0 && box.y0 >= area.y0 && box.x1 <= area.x1 && box.y1 <= area.y1);

// Positions d'une étiquette w × h autour d'un symbole de demi-taille r au point p : d'abord celle
// de la carte (first, coin haut gauche), puis est, ouest, nord, sud et les quatre coins.
export function pointLabelPositions(p, r, w, h, first = null, gap = 0) {
  const g = r + gap;
  const out = [];
  if (first) out.push(first);
  out.push(
    { x: p.x + g, y: p.y - h / 2 },
    { x: p.x - g - w, y: p.y - h / 2 },
    { x: p.x - w / 2, y: p.y - g - h },
    { x: p.x - w / 2, y: p.y + g },
    { x: p.x + g * 0.7, y: p.y - g * 0.7 - h },
    { x: p.x + g * 0.7, y: p.y + g * 0.7 },
    { x: p.x - g * 0.7 - w, y: p.y - g * 0.7 - h },
    { x: p.x - g * 0.7 - w, y: p.y + g * 0.7 },
  );
  return out;
}

// candidates : [{priority, order?, owner?, variants: [{w, h, positions: [{x, y}] (coins haut
// gauche) | boxes: [{x0,y0,x1,y1, ...}], draw(ctx, pos), text?}]}]
// occupied : boîtes déjà prises (marques de la route, symboles) {x0, y0, x1, y1, owner?} ;
// lines : tracés à éviter [{pts, halfWidth}] (la ligne de la route) ; une étiquette de la route
// qui ne trouve pas de place hors de la ligne peut la croiser, jamais une autre étiquette.
// area : la zone utile (une étiquette coupée par le cadre n'est pas posée).
// Rend les étiquettes posées [{candidate, variant, box, pos}] dans l'ordre de pose.
export function placeLabels(candidates, { occupied = [], lines = [], area = null } = {}) {
  const sorted = candidates
    .map((c, i) => ({ c, i }))
    .sort((a, b) => (a.c.priority - b.c.priority) || ((a.c.order ?? 0) - (b.c.order ?? 0)) || (a.i - b.i))
    .map((e) => e.c);
  const taken = [...occupied];
  const placed = [];
  const free = (box, owner, avoidLines) => inside(box, area)
    && !taken.some((o) => (owner === undefined || o.owner !== owner) && boundsOverlap(o, box))
    && (!avoidLines || !lineHits(lines, box));
  for (const c of sorted) {
    const passes = c.priority === LABEL_PRIORITY.route ? [true, false] : [true];
    let done = null;
    for (const avoidLines of passes) {
      for (const v of c.variants ?? []) {
        const boxes = v.boxes ?? (v.positions ?? []).map((q) => ({ x0: q.x, y0: q.y, x1: q.x + v.w, y1: q.y + v.h, pos: q }));
        const box = boxes.find((b) => [b.x0, b.y0, b.x1, b.y1].every(finite) && free(b, c.owner, avoidLines));
        if (box) {
          done = { candidate: c, variant: v, box: { x0: box.x0, y0: box.y0, x1: box.x1, y1: box.y1 }, pos: box.pos ?? box };
          break;
        }
      }
      if (done) break;
    }
    if (!done) continue;
    taken.push(done.box);
    placed.push(done);
  }
  return placed;
}

// Pose puis dessin ; rend les textes posés {text, x0, y0, x1, y1} (couche de texte du PDF).
export function drawPlacedLabels(ctx, candidates, options) {
  const placed = placeLabels(candidates, options);
  const texts = [];
  for (const p of placed) {
    try {
      p.variant.draw(ctx, p.pos);
    } catch (err) {
      console.warn('[Print] étiquette', err);
      continue;
    }
    if (p.variant.text) texts.push({ text: p.variant.text, ...p.box });
  }
  return { placed, texts };
}
