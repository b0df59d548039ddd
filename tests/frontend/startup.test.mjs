// Démarrage : plan des phases de la barre et ligne de temps « [startup] … ».
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { phasePlan, formatStartupTimingLine, PHASES } from '../../frontend/src/js/ui/startupPhases.js';

describe('phasePlan', () => {
  const cases = [
    ['code', 0, 0.22, 1500],
    ['storage', 0.5, 0.32, 1200],
    ['app', 0, 0.82, 9000],
    ['map', 0, 0.97, 4000],
    ['extra', 0.5, 0.6, 1500],
    ['extra', 0.95, 1, 1500],
    ['toString', 0.2, 0.30000000000000004, 1500],
  ];
  for (const [key, value, target, durationMs] of cases) {
    test(`${key} depuis ${value}`, () => assert.deepEqual(phasePlan(key, value), { target, durationMs }));
  }
  test('les cibles croissent avec l’ordre des phases', () => {
    const targets = ['code', 'storage', 'app', 'map'].map((k) => PHASES[k].target);
    assert.deepEqual([...targets].sort((a, b) => a - b), targets);
  });
});

describe('formatStartupTimingLine', () => {
  test('secondes à deux décimales, « — » pour une marque absente', () => {
    const line = formatStartupTimingLine({ window: 1270, disclaimer: 1275.4, mapReady: undefined, accepted: 4000, mapShown: 4242 });
    assert.equal(line, '[startup] fenêtre 1.27 s · disclaimer 1.28 s · carte prête — · acceptation 4.00 s · carte affichée 4.24 s');
  });
});
