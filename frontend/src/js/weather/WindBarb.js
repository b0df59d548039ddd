// Barbule de vent : décomposition d'une vitesse en fanions (50 kt), barbes (10 kt) et
// demi-barbe (5 kt). Toutes les barbules du programme (carte, météogramme, profil) en passent par là.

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
