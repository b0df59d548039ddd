// Mise en forme partagée des nombres affichés.

// Deux chiffres : 7 → "07", 12 → "12".
export const two = (n) => (n < 10 ? `0${n}` : String(n));
