// Barbule de vent : décomposition d'une vitesse en fanions (50 kt), barbes (10 kt) et
// demi-barbe (5 kt), et leur dessin. Toutes les barbules du programme (carte, météogramme, profil)
// en passent par là.

export const WIND_BARB_FEATHER_ANGLE_DEG = 20;

const CALM_BELOW_KT = 1;
const STEM_ONLY_BELOW_KT = 3;

export function windSpeedToBarbParts(speedKt) {
  const n = typeof speedKt === 'number' && Number.isFinite(speedKt) && speedKt > 0 ? speedKt : 0;
  const parts = { roundedKt: 0, flags: 0, full: 0, half: 0, calm: false, stemOnly: false };
  if (n < CALM_BELOW_KT) return { ...parts, calm: true };
  if (n < STEM_ONLY_BELOW_KT) return { ...parts, roundedKt: Math.round(n), stemOnly: true };
  const roundedKt = Math.round(n / 5) * 5;
  const flags = Math.floor(roundedKt / 50);
  const full = Math.floor((roundedKt - flags * 50) / 10);
  const half = roundedKt - flags * 50 - full * 10 >= 5 ? 1 : 0;
  return { ...parts, roundedKt, flags, full, half };
}

// Course le long de la hampe d'une barbe dont l'écart perpendiculaire vaut `side`.
export function windBarbFeatherVector(side = 1) {
  const length = typeof side === 'number' && Number.isFinite(side) ? Math.max(0, side) : 0;
  return { side: length, outward: length * Math.tan((WIND_BARB_FEATHER_ANGLE_DEG * Math.PI) / 180) };
}

// Géométrie d'une barbule dans le repère de l'écran (x vers la droite, y vers le bas), pour un vent
// venant de fromDeg (0 = nord en haut) : la hampe traverse le point (cx, cy), de `tail` en arrière
// à `head` vers le lit du vent ; fanions et barbes partent du bout `head`, du côté horaire de la
// hampe (side = -1 pour l'autre côté). Rend { calm } ou { staff, feathers, flags } en points [x, y] :
// staff [queue, tête], chaque barbe [pied, pointe], chaque fanion [pied, pointe, base].
export function windBarbGeometry(speedKt, fromDeg = 0, {
  cx = 0, cy = 0, head = 12, tail = 12, feather = 6.5, spacing = 3.4, halfRatio = 0.5,
  flagBase = 5, flagStep = 6, flagGap = 0, side = 1,
} = {}) {
  const parts = windSpeedToBarbParts(speedKt);
  if (parts.calm) return { parts, calm: true, staff: null, feathers: [], flags: [] };
  const th = ((Number(fromDeg) || 0) * Math.PI) / 180;
  const ax = Math.sin(th), ay = -Math.cos(th);
  const px = Math.cos(th) * (side < 0 ? -1 : 1), py = Math.sin(th) * (side < 0 ? -1 : 1);
  const at = (s, t) => [cx + s * ax + t * px, cy + s * ay + t * py];
  const full = windBarbFeatherVector(feather);
  const half = windBarbFeatherVector(feather * halfRatio);
  const feathers = [];
  const flags = [];
  let s = head;
  for (let i = 0; i < parts.flags; i++) {
    flags.push([at(s, 0), at(s - flagBase + full.outward, full.side), at(s - flagBase, 0)]);
    s -= flagStep;
  }
  if (parts.flags) s -= flagGap;
  for (let i = 0; i < parts.full; i++) {
    feathers.push([at(s, 0), at(s + full.outward, full.side)]);
    s -= spacing;
  }
  if (parts.half) feathers.push([at(s, 0), at(s + half.outward, half.side)]);
  return { parts, calm: false, staff: [at(-tail, 0), at(head, 0)], feathers, flags };
}
