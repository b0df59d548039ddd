// Calendrier AIRAC : cycles de 28 jours comptés depuis le 2 janvier 2020 00:00 UTC (cycle
// « 2001 »), identiques de part et d'autre de l'époque. Identifiant : année du début du cycle
// modulo 100, puis rang du cycle parmi ceux qui commencent cette année-là.

export const AIRAC_EPOCH_UTC = Date.UTC(2020, 0, 2);
export const AIRAC_PERIOD_MS = 28 * 24 * 60 * 60 * 1000;

// Indice signé du cycle en vigueur (division arrondie vers le bas, avant l'époque comprise).
function cycleIndex(at) {
  return Math.floor((Number(at) - AIRAC_EPOCH_UTC) / AIRAC_PERIOD_MS);
}

// Début (ms) du cycle en vigueur à `at` (Date ou millisecondes depuis 1970).
export function airacCycleStart(at = Date.now()) {
  return AIRAC_EPOCH_UTC + cycleIndex(at) * AIRAC_PERIOD_MS;
}

// Début du cycle suivant.
export function nextAiracStart(at = Date.now()) {
  return airacCycleStart(at) + AIRAC_PERIOD_MS;
}

// Identifiant à quatre chiffres du cycle en vigueur à `at`, par exemple « 2608 ».
export function airacCycleId(at = Date.now()) {
  const start = airacCycleStart(at);
  const index = cycleIndex(start);
  const year = new Date(start).getUTCFullYear();
  // Le rang vient des débuts de cycle de l'année (13 ou 14), jamais du jour de l'année.
  const firstOfYear = Math.ceil((Date.UTC(year, 0, 1) - AIRAC_EPOCH_UTC) / AIRAC_PERIOD_MS);
  const rank = index - firstOfYear + 1;
  const yy = (((year % 100) + 100) % 100);
  return String(yy).padStart(2, '0') + String(rank).padStart(2, '0');
}
