// Géodésie : distances, routes, milieux, point de destination, projection, DMS, déclinaison.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import {
  trueBearing, distNM, interpolate, greatCirclePoints, fmtDMS, latLonToPixel, pixelToLatLon,
  tileResolution, destPoint, getMagneticDeclination,
} from '../../frontend/src/js/utils/geo.js';
import { LatLng } from '../../frontend/src/js/map/geometry.js';

const near = (actual, expected, tol, label) =>
  assert.ok(Math.abs(actual - expected) <= tol, `${label}: ${actual} attendu ${expected} ±${tol}`);

describe('trueBearing', () => {
  for (const [to, course] of [[{ lat: 1, lng: 0 }, 0], [{ lat: 0, lng: 1 }, 90], [{ lat: -1, lng: 0 }, 180], [{ lat: 0, lng: -1 }, 270]]) {
    test(`(0,0) → (${to.lat},${to.lng}) = ${course}°`, () => near(trueBearing({ lat: 0, lng: 0 }, to), course, 1e-9, 'route'));
  }
});

describe('distNM et routes entre LFMA et LFMV', () => {
  const a = { lat: 43.439271, lng: 5.221424 };
  const b = { lat: 43.907299, lng: 4.901831 };
  test('distance 31,35 NM', () => near(distNM(a, b), 31.35, 0.05, 'distance'));
  test('route aller 333,83°, retour 153,60°', () => {
    near(trueBearing(a, b), 333.83, 0.05, 'aller');
    near(trueBearing(b, a), 153.6, 0.05, 'retour');
  });
  test('un degré d’arc vaut 60,04046 NM', () => near(distNM({ lat: 0, lng: 0 }, { lat: 1, lng: 0 }), 60.04046, 1e-4, 'degré'));
});

describe('interpolate et greatCirclePoints', () => {
  test('milieu de (60,−20)–(60,20) sur l’arc : 61,51876 N, 0, en LatLng', () => {
    const m = interpolate({ lat: 60, lng: -20 }, { lat: 60, lng: 20 }, 0.5);
    assert.ok(m instanceof LatLng);
    near(m.lat, 61.51876, 1e-5, 'lat');
    near(m.lng, 0, 1e-9, 'lng');
  });
  test('même point : interpolation linéaire sans NaN', () => {
    const m = interpolate({ lat: 10, lng: 10 }, { lat: 10, lng: 10 }, 0.3);
    near(m.lat, 10, 1e-9, 'lat');
    near(m.lng, 10, 1e-9, 'lng');
  });
  test('antipodes : interpolation linéaire', () => {
    const m = interpolate({ lat: 0, lng: 0 }, { lat: 0, lng: 180 }, 0.5);
    assert.deepEqual([m.lat, m.lng], [0, 90]);
  });
  test('(0,0)–(0,1) par pas de 20 NM : 5 points, extrémités comprises', () => {
    const pts = greatCirclePoints({ lat: 0, lng: 0 }, { lat: 0, lng: 1 }, 20);
    assert.equal(pts.length, 5);
    near(pts[0].lng, 0, 1e-12, 'début');
    near(pts[4].lng, 1, 1e-9, 'fin');
  });
  test('pas invalide : 10 NM ; portion de l’arc', () => {
    assert.equal(greatCirclePoints({ lat: 0, lng: 0 }, { lat: 0, lng: 1 }, -3).length, 8);
    const half = greatCirclePoints({ lat: 0, lng: 0 }, { lat: 0, lng: 1 }, 10, 0.5, 1);
    assert.equal(half.length, 5); // 30,02 NM par pas de 10 : 4 intervalles
    near(half[0].lng, 0.5, 1e-9, 'début de portion');
  });
});

describe('projection Web Mercator', () => {
  test('(0,0) au zoom 0 : (128,128)', () => assert.deepEqual(latLonToPixel(0, 0, 0), { x: 128, y: 128 }));
  test('Paris au zoom 10 et retour', () => {
    const p = latLonToPixel(48.8566, 2.3522, 10);
    near(p.x, 132784.82, 0.01, 'x');
    near(p.y, 90184.98, 0.01, 'y');
    const back = pixelToLatLon(p.x, p.y, 10);
    near(back.lat, 48.8566, 1e-6, 'lat');
    near(back.lng, 2.3522, 1e-6, 'lng');
  });
  test('résolution des tuiles', () => {
    near(tileResolution(0, 0), 156543.033928, 1e-6, 'z0');
    near(tileResolution(10, 45), 108.098282, 1e-6, 'z10');
  });
});

test('destPoint vers l’Est sur un degré d’arc donne ~(0,1), objet simple', () => {
  const p = destPoint({ lat: 0, lng: 0 }, 90, 60.04046);
  assert.ok(!(p instanceof LatLng));
  near(p.lat, 0, 1e-9, 'lat');
  near(p.lng, 1, 1e-6, 'lng');
});

describe('fmtDMS', () => {
  const cases = [
    [43.421866, true, "43°25'312 N"],
    [-5.221424, false, "005°13'285 W"],
    [0, true, "00°00'000 N"],
    [0, false, "000°00'000 E"],
    [10.9999999, true, "11°00'000 N"],
    [-33.5, true, "33°30'000 S"],
    [179.99999999, false, "180°00'000 E"],
  ];
  for (const [deg, isLat, out] of cases) test(`${deg} → ${out}`, () => assert.equal(fmtDMS(deg, isLat), out));
});

describe('getMagneticDeclination', () => {
  test('deux points à 1 km dans une maille de 0,05° : une seule évaluation du modèle', () => {
    let evaluations = 0;
    let builds = 0;
    globalThis.geomagnetism = {
      model() {
        builds += 1;
        return { point: ([lat, lon]) => { evaluations += 1; return { decl: lat + lon }; } };
      },
    };
    const d1 = getMagneticDeclination(43.3001, 5.3601);
    const d2 = getMagneticDeclination(43.3051, 5.3651);
    assert.equal(evaluations, 1);
    assert.equal(builds, 1);
    assert.equal(d1, d2);
    // évaluation au centre de la maille
    near(d1, 43.3 + 5.35, 1e-9, 'centre de maille');
    getMagneticDeclination(44, 5);
    assert.equal(evaluations, 2);
  });
  test('bibliothèque changée : modèle reconstruit et cache vidé', () => {
    let evaluations = 0;
    globalThis.geomagnetism = { model: () => ({ point: () => { evaluations += 1; return { decl: 7 }; } }) };
    assert.equal(getMagneticDeclination(43.3001, 5.3701), 7);
    assert.equal(evaluations, 1);
  });
  test('WMM2025 du paquet : déclinaison à Marseille entre 2° et 4° Est', () => {
    globalThis.geomagnetism = createRequire(import.meta.url)('geomagnetism');
    const d = getMagneticDeclination(43.2965, 5.3698);
    assert.ok(d > 2 && d < 4, `déclinaison ${d}`);
  });
  test('sans bibliothèque : 0', () => {
    delete globalThis.geomagnetism;
    const warn = console.warn;
    console.warn = () => {};
    try {
      assert.equal(getMagneticDeclination(43, 5), 0);
    } finally {
      console.warn = warn;
    }
  });
});
