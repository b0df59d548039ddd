// Lissage des positions du mode vol : filtre de Kalman à vitesse constante et lisseur du cap.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { CvTracker, Kalman1D } from '../../frontend/src/js/flight/KalmanTracker.js';
import { smoothDisplayTrack } from '../../frontend/src/js/flight/flightMapModel.js';

const near = (a, e, tol, label) => assert.ok(Math.abs(a - e) <= tol, `${label}: ${a} attendu ${e} ±${tol}`);
const fix = (over) => ({ lat: 48.8, lon: 2.0, accM: 5, speed: 50, speedAccM: 2, headingDeg: 90, headingAccDeg: 10, hasVel: true, tSec: 0, ...over });

describe('CvTracker', () => {
  test('le premier point initialise : projection à l’instant du point = le point, vitesse mesurée', () => {
    const k = new CvTracker();
    assert.equal(k.initialized, false);
    k.onGps(fix({ tSec: 100 }));
    assert.equal(k.initialized, true);
    const pose = k.project(100);
    near(pose.lat, 48.8, 1e-12, 'lat');
    near(pose.lon, 2.0, 1e-12, 'lon');
    near(pose.speed, 50, 1e-9, 'vitesse');
    near(pose.trackDeg, 90, 1e-9, 'route');
    assert.equal(pose.moving, true);
  });

  test('sans vitesse utilisable : vitesses nulles de variance 30², immobile, les points suivants ne corrigent que la position', () => {
    const k = new CvTracker();
    k.onGps(fix({ speed: 0, hasVel: false, headingDeg: -1 }));
    assert.equal(k.east.v, 0);
    assert.equal(k.east.p11, 900);
    assert.equal(k.project(0).moving, false);
    k.onGps(fix({ lat: 48.8001, speed: 0, hasVel: false, headingDeg: -1, tSec: 1 }));
    assert.ok(k.project(1).lat > 48.8, 'position corrigée vers le nouveau point');
    assert.equal(k.trackInitialized, false, 'aucune mesure de route');
  });

  test('extrapolation bornée à 3 s : 10 s après le dernier point = 3 s après', () => {
    const k = new CvTracker();
    k.onGps(fix({ tSec: 0 }));
    const at3 = k.project(3);
    const at10 = k.project(10);
    assert.ok(at3.lon > 2.0);
    assert.deepEqual([at10.lat, at10.lon], [at3.lat, at3.lon]);
    near(k.project(-5).lon, 2.0, 1e-12, 'temps antérieur borné à 0');
  });

  test('pas de temps : même instant → 0,001 s ; écart de 20 s prédit comme 5 s', () => {
    const record = [];
    for (const [t2, expected] of [[0, 0.001], [20, 5], [2, 2]]) {
      const k = new CvTracker();
      k.onGps(fix({ tSec: 0 }));
      const predict = k.east.predict.bind(k.east);
      k.east.predict = (dt, q) => { record.push(dt); predict(dt, q); };
      k.onGps(fix({ tSec: t2 }));
      near(record.at(-1), expected, 1e-12, `dt pour ${t2}`);
    }
  });

  test('précision bornée à [3, 100] m : 1 m pesé comme 3 m, 500 m comme 100 m', () => {
    for (const [acc, r] of [[1, 9], [500, 10000], [10, 100]]) {
      const k = new CvTracker();
      k.onGps(fix({ accM: acc }));
      assert.equal(k.east.p00, r, `précision ${acc}`);
    }
  });

  test('une route de 359° après une estimation de 1° est traitée comme −1°', () => {
    const k = new CvTracker();
    k.onGps(fix({ headingDeg: 1 }));
    k.onGps(fix({ headingDeg: 359, tSec: 1 }));
    const trk = k.project(1).trackDeg;
    assert.ok(trk > 355 || trk < 1, `route ${trk} entre 359 et 1, jamais vers 180`);
  });

  test('en mouvement vers l’est, la projection avance vers l’est et se recentre sans dériver', () => {
    const k = new CvTracker();
    for (let i = 0; i <= 10; i += 1) {
      k.onGps(fix({ lon: 2.0 + (50 * i) / (6378137 * Math.cos((48.8 * Math.PI) / 180) * (Math.PI / 180)), tSec: i }));
    }
    const pose = k.project(10.5);
    near(pose.speed, 50, 1, 'vitesse');
    near(pose.lat, 48.8, 1e-5, 'lat stable');
    assert.ok(pose.lon > 2.0);
  });
});

describe('Kalman1D', () => {
  test('prédiction et mesure suivent les formules écrites', () => {
    const f = new Kalman1D();
    f.init(0, 1, 4, 1);
    f.predict(2, 0.5);
    near(f.p, 2, 1e-12, 'p');
    near(f.p00, 4 + 4 + 0.5 * 16 / 4, 1e-12, 'p00');
    near(f.p01, 2 + 0.5 * 8 / 2, 1e-12, 'p01');
    near(f.p11, 1 + 0.5 * 4, 1e-12, 'p11');
    const before = { p00: f.p00 };
    f.updatePosition(4, before.p00);
    near(f.p, 3, 1e-12, 'mesure à mi-chemin quand r = p00');
  });
});

describe('lisseur du cap affiché', () => {
  test('de 350° vers 10°, passe par 0°, jamais par 180°', () => {
    let value = 350;
    let velocity = 0;
    const seen = [];
    for (let i = 0; i < 120; i += 1) {
      ({ value, velocity } = smoothDisplayTrack(value, 10, 1 / 60, velocity));
      seen.push(value);
    }
    assert.ok(seen.every((v) => v >= 349 || v <= 11), JSON.stringify(seen.filter((v) => v < 349 && v > 11)));
    near(seen.at(-1), 10, 0.5, 'convergence');
  });

  test('dt ≤ 0 garde la valeur, dt plafonné à 0,1 s, demi-tour exact par −180', () => {
    assert.deepEqual(smoothDisplayTrack(42, 90, 0, 3), { value: 42, velocity: 3 });
    assert.deepEqual(smoothDisplayTrack(42, 90, 5), smoothDisplayTrack(42, 90, 0.1));
    const turn = smoothDisplayTrack(90, 270, 0.05).value;
    assert.ok(turn < 90 && turn > 0, `demi-tour par la gauche : ${turn}`);
  });
});
