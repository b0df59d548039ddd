// Géodésie : distances, routes, milieux, point de destination, projection, DMS, déclinaison.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import {
  trueBearing, distNM, interpolate, greatCirclePoints, fmtDMS, latLonToPixel, pixelToLatLon,
  tileResolution, destPoint, getMagneticDeclination, distanceM,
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

// Valeurs de GeographicLib (Geodesic(a = 3440,065 × 1852 m, f = 0) : la sphère elle-même),
// calculées hors du code : Inverse pour distance et routes, Direct pour le point atteint.
describe('sphère de 3440,065 NM contre GeographicLib', () => {
  const inverse = [
    // nom, départ, arrivée, distance NM, route aller, route retour
    ['LFPG → EGLL', [49.009722, 2.547778], [51.4775, -0.461389], 187.858792598, 323.200499459, 140.886386632],
    ['LFMA → LFMV', [43.439271, 5.221424], [43.907299, 4.901831], 31.341070509, 333.825544418, 153.604848853],
    ['NFFN → NSFA, à travers 180°', [-17.755392, 177.443378], [-13.829969, -172.008336], 653.206542012, 70.354946069, 247.474933318],
    ['ENSB → BGTL, haute latitude', [78.246111, 15.465556], [76.531203, -68.703161], 1013.354692482, 307.052209713, 44.267316407],
    ['SCEL → NZAA, par le Pacifique Sud', [-33.392975, -70.785803], [-37.008056, 174.791667], 5212.19569136, 226.737785024, 130.413388899],
  ];
  for (const [name, [la1, lo1], [la2, lo2], nm, out, back] of inverse) {
    test(`${name} : ${nm.toFixed(3)} NM, ${out.toFixed(2)}° / ${back.toFixed(2)}°`, () => {
      const a = { lat: la1, lng: lo1 };
      const b = { lat: la2, lng: lo2 };
      near(distNM(a, b), nm, nm * 1e-9 + 1e-9, 'distance');
      near(distanceM(a, b), nm * 1852, nm * 1852 * 1e-9 + 1e-6, 'distance en mètres');
      near(trueBearing(a, b), out, 1e-7, 'route aller');
      near(trueBearing(b, a), back, 1e-7, 'route retour');
      // points écrits {lat, lon} (pistes, positions reçues) : mêmes valeurs
      near(distNM({ lat: la1, lon: lo1 }, { lat: la2, lon: lo2 }), nm, nm * 1e-9 + 1e-9, 'distance {lat, lon}');
      near(trueBearing({ lat: la1, lon: lo1 }, { lat: la2, lon: lo2 }), out, 1e-7, 'route {lat, lon}');
    });
  }

  const direct = [
    // départ, route, distance NM, arrivée
    [[43.439271, 5.221424], 333.83, 31.35, [43.9074502694, 4.9017897137]],
    [[-17.755392, 177.443378], 75, 600, [-14.9249211075, -172.5668957732]],
    [[78.246111, 15.465556], 290, 400, [78.6676098018, -18.2313878855]],
    [[49, 2.5], 45, 3, [49.0353189706, 2.5538923961]],
    [[49, 2.5], 135, 3, [48.964655966, 2.5538159904]],
  ];
  for (const [[lat, lng], course, nm, [lat2, lng2]] of direct) {
    test(`destPoint (${lat}, ${lng}) au ${course}° sur ${nm} NM → (${lat2.toFixed(6)}, ${lng2.toFixed(6)})`, () => {
      const p = destPoint({ lat, lng }, course, nm);
      near(p.lat, lat2, 1e-8, 'lat');
      near(p.lng, lng2, 1e-8, 'lng');
      assert.ok(p.lng >= -180 && p.lng < 180, `longitude ${p.lng} ramenée dans [−180, 180)`);
    });
  }

  test('points de l’arc NFFN → NSFA aux quarts, longitude passée de +180 à −180', () => {
    const a = { lat: -17.755392, lng: 177.443378 };
    const b = { lat: -13.829969, lng: -172.008336 };
    const expected = [[0.25, -16.8230598353, -179.880580493], [0.5, -15.8564507748, -177.2312146472], [0.75, -14.8579581562, -174.6075265638]];
    for (const [f, lat, lng] of expected) {
      const m = interpolate(a, b, f);
      near(m.lat, lat, 1e-8, `lat à ${f}`);
      near(m.lng, lng, 1e-8, `lng à ${f}`);
    }
  });

  test('piste 09L/27R de LFPG : 2660,87 m au 085,64° vrai', () => {
    const a = { lat: 49.024619, lon: 2.524878 };
    const b = { lat: 49.026431, lon: 2.561267 };
    near(distanceM(a, b), 2660.872181, 1e-5, 'longueur');
    near(trueBearing(a, b), 85.643584506, 1e-7, 'axe');
  });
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
