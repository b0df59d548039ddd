// Limites verticales des espaces aériens : le seul lecteur des textes de limites écrits par le
// thème (« SFC », « FL 065 », « 1500 ASFC », « 4500 AMSL », « 1000 M AMSL », « UNL »). Les
// limites en mètres sont converties en pieds ; chaque lecteur (inspecteur, profil vertical, mode
// vol, tri des piles) décide ensuite de ce que valent le sol et l'illimité pour lui. Module pur.

export const FT_PER_M = 3.28084;

const AGL_WORDS = ['ASFC', 'AGL', 'AAL'];

// { kind, ft } : kind « sfc » (ft 0), « unl » (ft Infinity), « fl », « amsl » ou « agl » (hauteur
// au-dessus du sol) ; null pour un texte vide ou sans nombre.
export function parseAirspaceLimit(value) {
  const s = String(value ?? '').trim().toUpperCase().replace(/\s+/g, ' ');
  if (!s) return null;
  if (s === 'SFC' || s === 'GND' || s === 'GROUND') return { kind: 'sfc', ft: 0 };
  if (s === 'UNL' || s === 'UNLIMITED') return { kind: 'unl', ft: Infinity };
  const fl = /^FL ?(\d+(?:[.,]\d+)?)/.exec(s);
  if (fl) return { kind: 'fl', ft: Number(fl[1].replace(',', '.')) * 100 };
  const m = /-?\d+(?:[.,]\d+)?/.exec(s);
  if (!m) return null;
  const n = Number(m[0].replace(',', '.'));
  if (!Number.isFinite(n)) return null;
  const words = new Set(s.split(/[^A-Z]+/).filter(Boolean));
  const metres = words.has('M') || /^-?\d+(?:[.,]\d+)?M\b/.test(s);
  return { kind: AGL_WORDS.some((w) => words.has(w)) ? 'agl' : 'amsl', ft: metres ? n * FT_PER_M : n };
}
