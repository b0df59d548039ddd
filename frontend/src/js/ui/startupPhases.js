// Phases de la barre de démarrage : cible (fraction de la barre) et durée attendue (ms).
// Sans DOM, pour être testées seules.

export const PHASES = Object.freeze({
  code: { target: 0.22, durationMs: 1500 },
  storage: { target: 0.32, durationMs: 1200 },
  app: { target: 0.82, durationMs: 9000 },
  map: { target: 0.97, durationMs: 4000 },
});
export const COMPLETION = Object.freeze({ target: 1, durationMs: 200 });
const UNKNOWN_PHASE_DURATION_MS = 1500;

// Cible et durée d'une phase ; une phase inconnue avance de 0,1 depuis la valeur courante.
export function phasePlan(key, currentValue) {
  const known = Object.prototype.hasOwnProperty.call(PHASES, key) ? PHASES[key] : null;
  if (known) return { target: known.target, durationMs: known.durationMs };
  return { target: Math.min(1, currentValue + 0.1), durationMs: UNKNOWN_PHASE_DURATION_MS };
}

export const phaseLabelKey = (key) => `startup.phase.${key}`;

// Ligne de temps du démarrage : secondes à deux décimales, « — » pour une marque absente.
export function formatStartupTimingLine(marks) {
  const fmt = (ms) => (typeof ms === 'number' && Number.isFinite(ms) ? `${(ms / 1000).toFixed(2)} s` : '—');
  return (
    `[startup] fenêtre ${fmt(marks.window)} · disclaimer ${fmt(marks.disclaimer)} · ` +
    `carte prête ${fmt(marks.mapReady)} · acceptation ${fmt(marks.accepted)} · carte affichée ${fmt(marks.mapShown)}`
  );
}
