// Calculs du dessin de la route : échelle, rognage, repères de minutes, textes des minutes et des
// caps, paliers de zoom, déclinaison du bouton de cap.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  averageDeclination, branchTickMinutes, computeRouteStyle, expInterpolate, headingText, legTickMinutes,
  legTrimFractions, minuteLabel, pxPerNm, screenRotation, tickDotOuterRadius, uprightAngle, waypointType, zoomStops,
} from '../../frontend/src/js/route/routeStyle.js';
import { declinationLabel } from '../../frontend/src/js/utils/declination.js';

const near = (a, b, tol = 1e-9) => assert.ok(Math.abs(a - b) <= tol, `${a} attendu ${b}`);

describe('textes', () => {
  for (const [m, text] of [[45, "45'"], [65, '1:05'], [630, '10:30'], [59.6, '1:00'], [0.4, "0'"]]) {
    test(`${m} min → ${text}`, () => assert.equal(minuteLabel(m), text));
  }
  test('à 2,3° E, une route vraie de 93,6° : 094° en vrai, 091° en magnétique', () => {
    assert.equal(headingText(93.6, 2.3, 'true'), '094°');
    assert.equal(headingText(93.6, 2.3, 'magnetic'), '091°');
    assert.equal(headingText(359.7, 0, 'true'), '000°');
    assert.equal(headingText(3, 5, 'magnetic'), '358°');
  });
  for (const [v, text] of [[null, '--'], [0.04, '0.0°'], [-0.04, '0.0°'], [2.34, '2.3° E'], [-1.26, '1.3° W']]) {
    test(`déclinaison ${v} → ${text}`, () => assert.equal(declinationLabel(v), text));
  }
});

describe('repères de temps', () => {
  test('multiples de l’intervalle strictement dans la branche', () => {
    assert.deepEqual(legTickMinutes(0, 25, 10), [10, 20]);
    assert.deepEqual(legTickMinutes(8, 12, 5), [10, 15]);
    assert.deepEqual(legTickMinutes(10, 10, 5), [15]);
    assert.deepEqual(legTickMinutes(0, 20, 10), [10]);
  });
  test('branche qui repart de zéro : jamais de repère 0\'', () => {
    assert.deepEqual(branchTickMinutes(27.5, 10), [10, 20]);
    assert.deepEqual(branchTickMinutes(10, 10), []);
  });
});

describe('échelle et rognage', () => {
  test('pixels par NM à l’équateur et à 60° N', () => {
    near(pxPerNm(0, 0), (1852 * 256) / (2 * Math.PI * 6378137));
    near(pxPerNm(11, 60), 2 * pxPerNm(11, 0), 1e-9);
  });
  test('les branches s’arrêtent aux cercles, au plus 45 % de leur longueur à chaque bout', () => {
    const ppnm = pxPerNm(11, 45);
    const long = legTrimFractions(20, 11, 45, 14);
    near(long.start, 14 / ppnm / 20);
    near(long.end, 1 - 14 / ppnm / 20);
    const short = legTrimFractions(0.01, 11, 45, 14);
    near(short.start, 0.45);
    near(short.end, 0.55);
    assert.deepEqual(legTrimFractions(0, 11, 45, 14), { start: 0, end: 1 });
    const direct = legTrimFractions(20, 11, 45, 0, 19);
    assert.equal(direct.start, 0);
  });
  test('style à zoom 11 : tailles de base', () => {
    const s = computeRouteStyle(11, 45);
    assert.equal(s.lineWeight, 6);
    assert.equal(s.wpRadius, 14);
    assert.equal(s.f, 1);
    assert.equal(s.hdgH, Math.max(20, Math.round((s.hdgW * 80) / 75)));
  });
});

describe('zoom', () => {
  test('paliers : minimum, demi-niveaux entre les bornes, maximum', () => {
    assert.deepEqual(zoomStops(2.5, 4), [2.5, 3, 3.5, 4]);
    assert.deepEqual(zoomStops(2.7, 3.6), [2.7, 3, 3.5, 3.6]);
    assert.deepEqual(zoomStops(undefined, undefined).at(0), 2.5);
    assert.deepEqual(zoomStops(undefined, undefined).at(-1), 13);
  });
  test('rayon extérieur du point de minute : 5 + 1 à zoom 11, constant hors 5..17', () => {
    near(tickDotOuterRadius(11), 6);
    near(tickDotOuterRadius(2), 1.5 + 0.25);
    near(tickDotOuterRadius(20), 20 + 4);
    near(expInterpolate([[0, 0], [1, 1]], 0.5, 1.26), (1.26 ** 0.5 - 1) / 0.26);
  });
  test('type des cercles de points', () => {
    assert.deepEqual([0].map((i) => waypointType(i, 1)), ['start']);
    assert.deepEqual([0, 1, 2].map((i) => waypointType(i, 3)), ['start', 'mid', 'end']);
  });
});

// Sur une branche de route vraie c, l'angle d'un texte dans le repère de la carte vaut c (l'angle
// d'écran atan2 + 90° plus le cap de la carte) : à l'écran il est tourné de c − cap de la carte.
describe('textes à l’endroit', () => {
  // [route vraie, cap de la carte, angle attendu, retourné] : calculés à la main.
  const cases = [
    [90, 0, 90, false], // plein est : vertical, lu de haut en bas
    [270, 0, 270, false], // plein ouest : vertical, lu de bas en haut, reste tel quel
    [240, 0, 60, true], // ouest-sud-ouest : à l'écran −120°, retourné à 60°
    [150, 0, 330, true], // sud-sud-est : 150° à l'écran, retourné à −30°
    [180, 0, 0, true], // plein sud : à l'envers, retourné à l'endroit
    [0, 0, 0, false],
    [150, 180, 150, false], // carte orientée au sud (mode vol) : −30° à l'écran, déjà à l'endroit
    [30, 180, 210, true], // même carte, route vers le nord-est : 210° repère carte, 30° à l'écran
    [91, 0, 271, true],
    [-120, 0, 60, true], // angle négatif : même résultat que 240°
  ];
  for (const [course, bearing, angle, flipped] of cases) {
    test(`route ${course}°, carte au ${bearing}° → ${angle}°${flipped ? ' (retourné)' : ''}`, () => {
      const r = uprightAngle(course, bearing);
      near(r.angle, angle);
      assert.equal(r.flipped, flipped);
    });
  }

  test('sur tout cap et toute orientation de la carte, le texte reste à ±90° de l’endroit', () => {
    for (let bearing = 0; bearing < 360; bearing += 15) {
      for (let course = -180; course <= 540; course += 5) {
        const r = uprightAngle(course, bearing);
        const screen = screenRotation(r.angle, bearing);
        assert.ok(Math.abs(screen) <= 90, `route ${course}°, carte ${bearing}° : ${screen}° à l'écran`);
        // Le demi-tour ne change que le sens du texte : même axe, écart de 0° ou 180°.
        const turn = (((r.angle - course) % 360) + 360) % 360;
        near(turn, r.flipped ? 180 : 0);
      }
    }
  });

  test('un décalage retourné garde l’étiquette du même côté du tracé', () => {
    // Position à l'écran d'une icône décalée de [dx, 0] puis tournée de a (sens horaire, y vers le bas).
    const place = (dx, a) => [dx * Math.cos((a * Math.PI) / 180), dx * Math.sin((a * Math.PI) / 180)];
    for (const course of [10, 135, 200, 265, 300]) {
      const r = uprightAngle(course, 0);
      const [x0, y0] = place(12, course);
      const [x1, y1] = place(r.flipped ? -12 : 12, r.angle);
      near(x1, x0, 1e-9);
      near(y1, y0, 1e-9);
    }
  });
});

describe('tronçons sous le terrain sur la carte', async () => {
  const { terrainStretchFeatures } = await import('../../frontend/src/js/route/routeFeatures.js');
  // Équateur : 0° → 1° E (60,0405 NM) → 2° E, dégagement à 2,5° E. 1 NM = 1/60,0405 de degré.
  const points = [{ lat: 0, lng: 0 }, { lat: 0, lng: 1 }, { lat: 0, lng: 2 }];
  const deg = (nm) => nm / 60.0405;
  const ends = (f) => [f.geometry.coordinates[0][0], f.geometry.coordinates.at(-1)[0]];
  test('un tronçon à cheval sur un point tournant : une ligne par branche, bornes à leur distance', () => {
    const out = terrainStretchFeatures(points, null, [{ fromNm: 50, toNm: 70 }]);
    assert.equal(out.length, 2);
    assert.ok(out.every((f) => f.properties._terrain === true));
    const [a, b] = out.map(ends);
    near(a[0], deg(50), 1e-6); near(a[1], 1, 1e-9); near(b[0], 1, 1e-9); near(b[1], 1 + deg(70 - 60.0405), 1e-6);
  });
  test('sur la branche du dégagement, après l’arrivée', () => {
    const [f] = terrainStretchFeatures(points, { lat: 0, lng: 2.5 }, [{ fromNm: 120.081 + 6, toNm: 120.081 + 12 }]);
    near(ends(f)[0], 2 + deg(6), 1e-5); near(ends(f)[1], 2 + deg(12), 1e-5);
    assert.deepEqual(terrainStretchFeatures(points, null, null), []);
  });
});
