// Petites fonctions numériques partagées par tout le front.

// v ramené dans [lo, hi] (hi l'emporte quand lo > hi).
export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
