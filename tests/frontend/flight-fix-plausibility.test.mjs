// Positions invraisemblables : écartées à l'entrée, jamais moyennées, et l'alerte en cours reste.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  judgeFix, nextSmoothedAltitudeFt, plausibleAltitudeFt, plausibleSpeedMps,
} from '../../frontend/src/js/flight/fixPlausibility.js';
import { distanceM as surfaceDistanceM } from '../../frontend/src/js/utils/geo.js';
import { CvTracker } from '../../frontend/src/js/flight/KalmanTracker.js';
import { predictTerrainConflict } from '../../frontend/src/js/flight/flightTerrainAlerts.js';

const M_TO_FT = 1 / 0.3048;
const NM_DEG = 180 / Math.PI / 3440.065; // degrés de latitude par NM sur la sphère de la route

// Ce que la page fait d'un point reçu (altitude en mètres comme la source la donne) : altitude
// gardée ou non, verdict de continuité, altitude lissée.
function feed(run, { tMs, lat, lon, altM }) {
  const altFt = plausibleAltitudeFt(Number.isFinite(altM) ? altM * M_TO_FT : null);
  const v = judgeFix(run.memory, { tMs, lat, lon, altFt });
  run.memory = v.memory;
  run.actions.push(v.action);
  if (v.action === 'drop') return;
  if (v.action === 'relocate') run.smoothed = null;
  if (altFt !== null) run.smoothed = nextSmoothedAltitudeFt(run.smoothed, altFt);
}

// En palier à 3 000 ft (914,4 m) vers le nord à 120 kt, un point par seconde ; la crête de
// 2 800 ft est à 1 NM (30 s) : marge 200 ft < 300 ft dans la minute, alarme.
const level = (i) => ({ tMs: i * 1000, lat: 45 + (i * 120) / 3600 * NM_DEG, lon: 6, altM: 914.4 });
const ahead = { samples: [0, 0.5, 1, 1.5].map((d) => ({ lat: 45, lng: 6, distanceNm: d })), terrainFt: [1500, 2000, 2800, 1800] };
const terrainAfter = (run) => predictTerrainConflict(ahead, { altFt: run.smoothed, gsKt: 120, vsFpm: 0, lat: 45, lng: 6 });

describe('un point invraisemblable ne fait pas taire l’alarme de relief', () => {
  const cases = [
    ['altitude 1e6 m', { altM: 1e6 }],
    ['altitude 1e308 m', { altM: 1e308 }],
    ['altitude −5 000 m', { altM: -5000 }],
    ['altitude non finie', { altM: Infinity }],
    ['altitude NaN', { altM: NaN }],
    ['saut de 1 000 km', { lat: 45 + 540 * NM_DEG }],
    ['saut de 1 000 km et altitude 0', { lat: 45 + 540 * NM_DEG, altM: 0 }],
    ['chute de 3 000 ft en une seconde', { altM: 0 }],
  ];
  for (const [label, bad] of cases) {
    test(label, () => {
      const run = { memory: null, smoothed: null, actions: [] };
      for (let i = 0; i < 5; i += 1) feed(run, level(i));
      assert.equal(terrainAfter(run)?.level, 'warning', 'alarme avant le point');
      feed(run, { ...level(5), ...bad });
      for (let i = 6; i < 9; i += 1) {
        feed(run, level(i));
        assert.ok(Math.abs(run.smoothed - 3000) < 0.01, `${label} : altitude lissée ${run.smoothed}`);
        assert.equal(terrainAfter(run)?.level, 'warning', `${label} : alarme au point ${i}`);
      }
      assert.ok(!run.actions.includes('relocate'), 'un point isolé n’est pas un déplacement');
    });
  }
});

describe('judgeFix', () => {
  test('deux points confirmant un nouveau lieu (simulateur replacé) : nouvelle origine', () => {
    const run = { memory: null, smoothed: null, actions: [] };
    feed(run, level(0));
    feed(run, level(1));
    feed(run, { tMs: 2000, lat: 43.5, lon: 1.4, altM: 300 });
    feed(run, { tMs: 3000, lat: 43.5 + (120 / 3600) * NM_DEG, lon: 1.4, altM: 300 });
    assert.deepEqual(run.actions, ['accept', 'accept', 'drop', 'relocate']);
    assert.ok(Math.abs(run.smoothed - 300 * M_TO_FT) < 1e-6, 'l’altitude repart du nouveau lieu, sans moyenne avec l’ancien');
  });

  test('à travers l’antiméridien, 100 m/s vers l’est : dans la continuité', () => {
    const east = 100 / (6371008.8 * Math.cos((10 * Math.PI) / 180)) * (180 / Math.PI);
    const a = { tMs: 0, lat: 10, lon: 180 - east / 2, altFt: 3000 };
    const b = { tMs: 1000, lat: 10, lon: -180 + east / 2, altFt: 3000 };
    assert.ok(Math.abs(surfaceDistanceM(a, b) - 100) < 0.5, `distance ${surfaceDistanceM(a, b)} m`);
    assert.equal(judgeFix({ last: a, candidate: null }, b).action, 'accept');
  });

  test('après une pause de 4 min au même endroit : dans la continuité', () => {
    const a = { tMs: 0, lat: 45, lon: 6, altFt: 3000 };
    assert.equal(judgeFix({ last: a, candidate: null }, { ...a, tMs: 240000 }).action, 'accept');
  });

  test('bornes de l’altitude et de la vitesse', () => {
    assert.equal(plausibleAltitudeFt(-1640), -1640);
    assert.equal(plausibleAltitudeFt(-1641), null);
    assert.equal(plausibleAltitudeFt(98425), 98425);
    assert.equal(plausibleAltitudeFt(98426), null);
    assert.equal(plausibleSpeedMps(600), 600);
    assert.equal(plausibleSpeedMps(1e300), null);
    assert.equal(plausibleSpeedMps(-1), null);
    assert.equal(plausibleSpeedMps(NaN), null);
  });
});

describe('CvTracker aux sauts', () => {
  const fix = (over) => ({ lat: 10, lon: 179.999, accM: 1, speed: 100, speedAccM: 2, headingDeg: 90, headingAccDeg: 10, hasVel: true, tSec: 0, ...over });
  test('à l’antiméridien, vers l’est à 100 m/s : la pose reste au point, jamais à l’autre bout du globe', () => {
    const k = new CvTracker();
    const dLon = 100 / (6371008.8 * Math.cos((10 * Math.PI) / 180)) * (180 / Math.PI);
    for (let i = 0; i < 10; i += 1) {
      const lon = ((179.999 + i * dLon + 180) % 360) - 180;
      k.onGps(fix({ lon, tSec: i }));
      const pose = k.project(i);
      const d = surfaceDistanceM({ lat: 10, lon }, { lat: pose.lat, lon: pose.lon });
      assert.ok(d < 30, `point ${i} : pose à ${d} m du point (lon ${pose.lon})`);
      assert.ok(pose.lon >= -180 && pose.lon < 180, `longitude ${pose.lon}`);
      assert.ok(Math.abs(pose.speed - 100) < 5, `vitesse ${pose.speed}`);
    }
    assert.equal(k.resets, 0);
  });

  test('un saut de 400 km qu’il ne peut expliquer : le filtre repart du point, sans vitesse balayée', () => {
    const k = new CvTracker();
    k.onGps(fix({ lat: 45, lon: 6, tSec: 0 }));
    k.onGps(fix({ lat: 45, lon: 6.0013, tSec: 1 }));
    k.onGps(fix({ lat: 48.6, lon: 6, headingDeg: 133, tSec: 2 }));
    const pose = k.project(2);
    assert.equal(k.resets, 1);
    assert.ok(Math.abs(pose.lat - 48.6) < 1e-9 && Math.abs(pose.lon - 6) < 1e-9, 'pose au nouveau point');
    assert.ok(Math.abs(pose.speed - 100) < 1e-6, `vitesse mesurée ${pose.speed}`);
    assert.ok(Math.abs(pose.trackDeg - 133) < 1e-9, `route ${pose.trackDeg}`);
  });

  test('valeurs non finies : ignorées', () => {
    const k = new CvTracker();
    k.onGps(fix({ lat: 45, lon: 6 }));
    k.onGps(fix({ lat: NaN, lon: 6, tSec: 1 }));
    k.onGps(fix({ lat: 45, lon: 6.0013, speed: Infinity, tSec: 1 }));
    const pose = k.project(1);
    assert.ok([pose.lat, pose.lon, pose.speed, pose.trackDeg].every(Number.isFinite), JSON.stringify(pose));
  });
});
