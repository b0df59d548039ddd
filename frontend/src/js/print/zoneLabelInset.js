// Étiquette d'un espace aérien imprimée à l'intérieur de sa zone : la place donnée sur le bord
// du tampon intérieur est poussée vers l'intérieur de la moitié de sa hauteur (et d'une marge),
// et une place dont l'étiquette couperait la limite de la zone est écartée. Sans DOM ;
// coordonnées en pixels imprimés.

// Anneaux de la géométrie (Polygon, MultiPolygon) projetés par toPx(lat, lng).
export function projectedRings(geometry, toPx) {
  const polys = geometry?.type === 'Polygon' ? [geometry.coordinates] : geometry?.type === 'MultiPolygon' ? geometry.coordinates : [];
  const rings = [];
  for (const poly of polys ?? []) {
    for (const ring of poly ?? []) {
      const pts = (ring ?? []).filter((c) => Array.isArray(c) && Number.isFinite(c[0]) && Number.isFinite(c[1])).map((c) => toPx(c[1], c[0]));
      if (pts.length >= 3) rings.push(pts);
    }
  }
  return rings;
}

// Point dans la zone (règle pair-impair sur tous les anneaux : les trous en sont exclus).
export function insideRings(p, rings) {
  let inside = false;
  for (const ring of rings) {
    for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
      const a = ring[i];
      const b = ring[j];
      if ((a.y > p.y) !== (b.y > p.y) && p.x < ((b.x - a.x) * (p.y - a.y)) / (b.y - a.y) + a.x) inside = !inside;
    }
  }
  return inside;
}

// Points de contrôle d'une étiquette W × H centrée en (cx, cy), tournée de `rad` : coins,
// milieux des côtés et centre.
export function labelOutline(cx, cy, W, H, rad) {
  const cos = Math.cos(rad);
  const sin = Math.sin(rad);
  const out = [];
  for (const u of [-0.5, 0, 0.5]) {
    for (const v of [-0.5, 0, 0.5]) {
      const x = u * W;
      const y = v * H;
      out.push({ x: cx + x * cos - y * sin, y: cy + x * sin + y * cos });
    }
  }
  return out;
}

// options : [{cx, cy, angleRad}] (places sur le bord du tampon intérieur) ; circle : étiquette
// horizontale d'un cercle, déjà à l'intérieur (pas de poussée). Rend les places dont toute
// l'étiquette est dans la zone, poussées vers l'intérieur ; les places d'origine quand aucune
// ne tient (zone plus petite que son étiquette).
export function insetZoneLabelOptions(options, { W, H, rings, gap = 0, circle = false }) {
  if (!rings?.length) return options;
  const fits = (c) => labelOutline(c.cx, c.cy, W, H, c.angleRad ?? 0).every((p) => insideRings(p, rings));
  const out = [];
  for (const c of options ?? []) {
    if (circle) {
      if (fits(c)) out.push(c);
      continue;
    }
    const a = c.angleRad ?? 0;
    const d = H / 2 + gap;
    for (const side of [1, -1]) {
      const q = { ...c, cx: c.cx - Math.sin(a) * d * side, cy: c.cy + Math.cos(a) * d * side };
      if (insideRings({ x: q.cx, y: q.cy }, rings) && fits(q)) {
        out.push(q);
        break;
      }
    }
  }
  return out.length ? out : options;
}
